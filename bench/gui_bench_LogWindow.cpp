// Opening the log window on a long log: RefreshLines on a million lines,
// against the floor (handing the memo a ready-made text) and against filling
// the memo line by line, measured in the same run. Prints figures only.
#include <QApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/log/uLog.h"
#include "gui/uLogWindow.h"

namespace {
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Ms(std::chrono::steady_clock::now() - start);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    constexpr int kLines = 1'000'000;
    TLog log;
    for (int i = 0; i < kLines; ++i)
        log.Add("Copied to /media/stick/Artist " + std::to_string(i % 97) + "/Track " + std::to_string(i) + ".mp3.");

    TfrmLog frm;
    frm.SetLog(&log);
    frm.show();
    QCoreApplication::processEvents();
    auto* memo = frm.findChild<QPlainTextEdit*>("mmLog");

    double refresh = 1e300;
    for (int round = 0; round < 3; ++round)
        refresh = std::min(refresh, Time([&] {
                               frm.RefreshLines();
                               QCoreApplication::processEvents();
                           }));

    QString ready;
    for (const auto& line : log.GetLines()) {
        ready += QString::fromStdString(line);
        ready += '\n';
    }
    double floor = 1e300;
    for (int round = 0; round < 3; ++round)
        floor = std::min(floor, Time([&] {
                             memo->setPlainText(ready);
                             QCoreApplication::processEvents();
                         }));

    // Line by line, on a tenth of the log, scaled up.
    constexpr int kSample = kLines / 10;
    const double byLine = Time([&] {
                              memo->clear();
                              for (int i = 0; i < kSample; ++i)
                                  memo->appendPlainText(QString::fromStdString(log.GetLines()[size_t(i)]));
                              QCoreApplication::processEvents();
                          }) *
                          (kLines / kSample);

    std::printf("log window, %d lines (%.1f M characters)\n", kLines, double(ready.size()) / 1e6);
    std::printf("  RefreshLines + first paint     %9.1f ms\n", refresh);
    std::printf("  setPlainText of ready text     %9.1f ms   (RefreshLines / this = %.2f)\n", floor, refresh / floor);
    std::printf("  appendPlainText per line (est) %9.1f ms   (this / RefreshLines = %.1f)\n", byLine, byLine / refresh);
    return 0;
}
