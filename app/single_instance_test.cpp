#include "app/single_instance.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qpc {
namespace {

// The real program, twice, with a private temporary folder so that a Quorvel PC the developer
// runs at the same time is not disturbed, and a private Windows environment whose registry holds
// the conduit, so that the program stays running after its first activation.
class TwoStarts : public ::testing::Test {
  protected:
    // The environment is written once: a first instance still reading its registry must never
    // see the file half rewritten for a later start (it would take the conduit for missing).
    void SetUp() override {
        QFile user_reg(tmp_.filePath("user.reg"));
        ASSERT_TRUE(user_reg.open(QIODevice::WriteOnly));
        user_reg.write(R"(WINE REGISTRY Version 2

[Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1
"Conduit"="SFrmCn52.dll"
"Creator"=dword:5152564c
)");
    }
    void Start(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp_.path());
        env.insert("WINEPREFIX", tmp_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(QPC_BIN_DIR "/quorvel-pc"));
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Reads standard output until `text` shows up; false when the process ended or time ran out.
    static bool WaitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text) {
        for (int i = 0; i < 300 && !seen.contains(text); ++i) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
            if (process.state() == QProcess::NotRunning) break;
        }
        return seen.contains(text);
    }

    QTemporaryDir tmp_;
};

TEST_F(TwoStarts, SecondStartBringsTheFirstForwardAndEndsWithoutAWindow) {
    const QByteArray start_up = "   Módulo de Suporte à Comunicação de Dados via HotSync®\n\n";
    QProcess first;
    Start(first);
    QByteArray first_out;
    ASSERT_TRUE(WaitForOutput(first, first_out, start_up)) << first_out.toStdString();

    QProcess second;
    Start(second);
    ASSERT_TRUE(second.waitForFinished(15000))
        << "first: " << (first.state() == QProcess::Running ? "running" : "ended") << "\n"
        << (first_out + first.readAllStandardOutput() + first.readAllStandardError()).toStdString()
        << "second:\n"
        << (second.readAllStandardOutput() + second.readAllStandardError()).toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.readAllStandardOutput(), "");  // no window, so no log line

    EXPECT_TRUE(WaitForOutput(first, first_out, "janela trazida à frente"))
        << first_out.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // A first instance that died leaves its lock and socket behind; the next start takes over.
    first.kill();
    first.waitForFinished(5000);
    QProcess third;
    Start(third);
    QByteArray third_out;
    EXPECT_TRUE(WaitForOutput(third, third_out, start_up)) << third_out.toStdString();
    third.kill();
    third.waitForFinished(5000);
}

}  // namespace
}  // namespace qpc
