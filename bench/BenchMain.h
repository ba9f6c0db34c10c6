#pragma once

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// The main() of a benchmark binary that shows widgets: offscreen unless a
// platform is named, and with privateFolders the settings, state and data
// folders in a temporary folder of the run's own, so that no stored session or
// setting of the user's takes part.
template <typename Application = QApplication>
int runWidgetBenchmarks(int argc, char** argv, bool privateFolders = false)
{
    QTemporaryDir folders;
    if (privateFolders) {
        for (const auto& [variable, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_STATE_HOME", "state"},
                                            std::pair{"XDG_DATA_HOME", "data"}})
            qputenv(variable, QFile::encodeName(folders.filePath(QString::fromLatin1(sub))));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
