#include "preferences/SettingsView.h"

#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "preferences/AISettingsView.h"
#include "preferences/AppearanceSettingsView.h"
#include "preferences/CompileSettingsView.h"
#include "preferences/EditorSettingsView.h"
#include "theme/Icons.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kFrameWidth = 600;
constexpr int kFrameHeight = 680;

} // namespace

SettingsView::SettingsView(QWidget* parent)
    : QWidget(parent)
{
    tabs_ = new QTabWidget;
    // The reveal request brings the Compile tab forward first (this observer
    // is registered before the pane's own), so that the pane, now shown,
    // scrolls to the field; the button that asks for it names Compile.
    platform::NotificationHub::instance().observe(AppNotification::revealCompileFieldRequested, this,
                                                  [this](const platform::Notification&) {
                                                      tabs_->setCurrentWidget(compile_);
                                                  });
    compile_ = new CompileSettingsView;
    editor_ = new EditorSettingsView;
    appearance_ = new AppearanceSettingsView;
    ai_ = new AISettingsView;
    const QList<QPair<QWidget*, QString>> panes = {
        {compile_, tr("Compile")}, {editor_, tr("Editor")}, {appearance_, tr("Appearance")}, {ai_, tr("AI")}};
    for (int i = 0; i < panes.size(); ++i)
        tabs_->addTab(panes[i].first, symbolIcon(QString::fromLatin1(kSettingsTabSymbols[i])), panes[i].second);
    tabs_->setCurrentIndex(0);
    tabs_->setFixedSize(kFrameWidth, kFrameHeight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 0, Qt::AlignCenter);
}
