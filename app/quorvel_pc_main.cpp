// Quorvel PC: the resident window that answers each HotSync of the handheld.
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "app/version_text.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvel PC");
    QWidget window;
    window.setWindowTitle(QString::fromStdString("Quorvel PC versão " +
                                                 qpc::VersionText(qpc::CurrentVersion())));
    window.setFixedSize(534, 348);
    window.show();
    std::puts("   Módulo de Suporte à Comunicação de Dados via HotSync®");
    std::fflush(stdout);
    return application.exec();
}
