#include "app/application.h"

#include <QApplication>
#include <QStyleFactory>

#include "app/fonts.h"
#include "app/main_window.h"
#include "app/picture_button.h"

namespace quenda {

struct Application::Parts {
    MainWindow window;
};

Application::Application()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutes();
    parts_ = std::make_unique<Parts>();
    MainWindow& w = parts_->window;
    QObject::connect(w.最小化, &QAbstractButton::clicked, &w, [&w] { w.MinimiseWindow(); });
    QObject::connect(w.关闭, &QAbstractButton::clicked, &w, [] { QApplication::quit(); });
}

Application::~Application() = default;

void Application::start()
{
    parts_->window.show();
}

void Application::ExitCleanup() {}

MainWindow& Application::window()
{
    return parts_->window;
}

}  // namespace quenda
