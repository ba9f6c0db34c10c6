#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;

// One acknowledged open-source package.
struct LicenseEntry {
    QUuid id;
    QString name;
    QString urlString;
    QString licenseTitle;
    QString licenseText;

    friend bool operator==(const LicenseEntry&, const LicenseEntry&) = default;
};

size_t qHash(const LicenseEntry& entry, size_t seed = 0);

// Every open-source package this build includes, in display order. Built once
// per process, so the ids differ between launches and are never stored.
const QList<LicenseEntry>& licenseEntries();

// The acknowledgements: the packages in a list beside the selected package's
// homepage and full licence text.
class LicensesView : public QWidget {
    Q_OBJECT
public:
    // Starts with the first entry selected, or nothing when there is none.
    explicit LicensesView(QList<LicenseEntry> entries = licenseEntries(), QWidget* parent = nullptr);

    std::optional<QUuid> selection() const { return selection_; }
    void setSelection(std::optional<QUuid> id);

private:
    void showSelection();

    QList<LicenseEntry> entries_;
    std::optional<QUuid> selection_;
    QListWidget* list_;
    QStackedWidget* detail_;
    QLabel* nameLabel_;
    QLabel* linkLabel_;
    QLabel* titleLabel_;
    QPlainTextEdit* text_;
};
