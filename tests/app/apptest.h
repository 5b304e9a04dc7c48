#pragma once
// Shared ground of the window tests: one QApplication for the test program,
// and a fixture that runs the program's windows in a fresh temporary folder
// with its own INI file, scripted message boxes and a scripted browser.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/U_ini.h"
#include "app/globals.h"
#include "app/uiservices.h"
#include "service/ui.h"

inline QApplication& testApp() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        ASSERT_TRUE(dir_.isValid());
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        iniPath = (std::filesystem::path(dir_.path().toStdString()) / "thservice.ini").string();
        setAppDialogs(&dialogs);
        savedBrowser_ = folderBrowser();
        // By default no viewer program can be found on PATH.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", dir_.path().toStdString().c_str(), 1);
    }

    void TearDown() override {
        if (fMain) destroyWindows();
        setIniParametersFile({});
        setAppDialogs(nullptr);
        folderBrowser() = savedBrowser_;
        setenv("PATH", oldPath_.c_str(), 1);
        QDir::setCurrent(oldCwd_);
    }

    // Starts the program's windows as the program does (the INI file of the
    // test folder is used).
    void start() {
        setIniParametersFile(iniPath);
        createWindows();
    }
    // Lets the first idle moment and other posted events run.
    static void idle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // Ends the program as closing its main window does.
    void stop() {
        destroyWindows();
        setIniParametersFile({});
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    th::ScriptedDialogs dialogs;
    std::string iniPath;

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    std::string oldPath_;
    FolderBrowser savedBrowser_;
};
