/*
 * Gives the early answer if there is one, and otherwise sets up the Qt application and ends with
 * the code RunApplication returns.
 */
#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "qt/command_line.h"
#include "qt/startup.h"

int main(int argc, char** argv) {
    // Answered before Qt starts: Qt needs a display before it reads any option.
    const std::string program =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vextoemu";
    // The min skips the program name, yet keeps the range empty and valid when argc is 0.
    if (const auto answer = vexto::EarlyAnswer(
            program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
            [](const char* name) { return std::getenv(name); })) {
        (answer->toStandardError ? std::cerr : std::cout) << answer->text << std::flush;
        return answer->exitCode;
    }
    QApplication app(argc, argv);
    vexto::InitialiseApplication(app);
    return vexto::RunApplication(app, vexto::MainFormOptions::ForThisMachine());
}
