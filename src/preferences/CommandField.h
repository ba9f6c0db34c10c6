#pragma once

#include <QPlainTextEdit>

// A multi-line monospaced field bound to a text setting: every edit is
// written at once, and a change stored by another part shows here. It is at
// least minLines high and grows with its text up to maxLines, then scrolls.
class CommandField : public QPlainTextEdit {
    Q_OBJECT
public:
    CommandField(const QString& key, const QString& defaultValue, int minLines, int maxLines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int heightForLines(int lines) const;
    void refit();

    QString key_;
    QString default_;
    int minLines_;
    int maxLines_;
};
