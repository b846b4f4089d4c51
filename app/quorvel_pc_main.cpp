// Quorvel PC: the resident window that answers each HotSync of the handheld.
#include <QApplication>
#include <QGuiApplication>

#include <cstdio>

#include "app/abertura.h"
#include "app/aparelhos.h"
#include "app/artwork.h"
#include "app/clean_stop.h"
#include "app/opcoes.h"
#include "app/single_instance.h"
#include "hotsync/multi_sync_control.h"
#include "hotsync/socket/socket_sync_control.h"
#include "hotsync/web/server/web_sync_control.h"
#include "hotsync/web/web_paths.h"
#include "hotsync/hotsync_handler.h"
#include "hotsync/standin_paths.h"
#include "settings/settings_values.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString title = QString::fromUtf8(qpc::kApplicationTitle);

    qpc::SingleInstance instance(title);
    if (!instance.Claim()) {
        if (instance.AskRunningToComeForward())
            std::fputs("Quorvel PC já está em execução: a janela dele foi trazida à frente.\n",
                       stderr);
        return 0;
    }

    QApplication::setApplicationName(title);
    QApplication::setWindowIcon(qpc::ApplicationIcon());
    // The window lives on in the tray when hidden; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // On a server nobody sees the window: the terminal gets every log line instead.
    std::FILE* mirror = QGuiApplication::platformName() == "offscreen" ? stdout : nullptr;
    qpc::ShellActions shell;
    // The HotSync control: the stand-in's socket in the Windows environment, served while enabled,
    // one HotSync at a time.
    auto control = std::make_unique<qpc::MultiSyncControl>();
    qpc::MultiSyncControl& sync_control = *control;
    auto socket_control = std::make_unique<qpc::SocketSyncControl>(qpc::standin::SocketPath());
    qpc::SocketSyncControl& socket = *socket_control;
    socket.may_begin_hotsync = [&sync_control] { return sync_control.MayBegin(); };
    sync_control.Join(std::move(socket_control));
    // The phones: HTTPS and the WebSocket on the web port, served while enabled too.
    qpc::web::WebSyncControl* phones = nullptr;
    std::string web_setting_error;
    try {
        qpc::web::WebOptions options;
        options.listen_address = qpc::web::ListenAddress();
        options.port = qpc::web::Port();
        options.http_port = qpc::web::HttpPort();
        options.state_folder = qpc::web::StateFolder();
        options.handheld_root = qpc::HandheldRoot();
        auto web_control = std::make_unique<qpc::web::WebSyncControl>(std::move(options));
        phones = web_control.get();
        phones->may_begin_hotsync = [&sync_control] { return sync_control.MayBegin(); };
        sync_control.Join(std::move(web_control));
    } catch (const qpc::web::EWebSettingError& error) {
        web_setting_error = error.what();
    }
    qpc::TAbertura window(std::move(control), qpc::Settings(), shell, mirror);
    socket.SetLog(&window.log());
    if (phones) phones->SetLog(&window.log());
    if (!web_setting_error.empty())
        window.log().Append("> Os celulares não serão atendidos: " + web_setting_error);
    qpc::TOpcoes options(qpc::Settings(), shell, &window);
    window.SetOptionsDialog(&options);
    qpc::TAparelhos devices(qpc::web::StateFolder(), shell, &window);
    if (phones) {
        devices.on_revoked = [phones](const std::string& name) { phones->DropDevice(name); };
        window.SetDevicesDialog(&devices);
    }
    QObject::connect(&instance, &qpc::SingleInstance::comeForwardRequested, &window,
                     &qpc::TAbertura::BringForward);
    // SIGTERM and SIGINT (Ctrl-C in the terminal) end the program as a system shutdown would.
    qpc::CleanStop clean_stop(sync_control, window.log());
    if (!clean_stop.Install()) std::perror("quorvel-pc: SIGTERM/SIGINT");
    window.show();
    return application.exec();
}
