// Peak memory of the window's Save of a full receive pane and of a Load that is refused
// because its text would not fit, each measured from the moment before the button is pressed.
//
//   bench_file_io [pane MB, default 512]
//
// The peak counts what the button's work adds to the process: the pane's own blocks may sit in
// huge pages, which the kernel does not count as resident, so the pane is given by its size.
//
// The Load file holds bare LFs, which double when they become CR LF pairs: a file of a little
// more than half the pane's capacity that only the conversion makes too long.
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "proc_status.h"
#include "qt/error_box.h"
#include "qt/main_unit.h"
#include "qt/text_pane.h"
#include "support/private_home.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double mib(double kb) {
    return kb / 1024.0;
}

struct Peak {
    double aboveStartKb = 0;
    double seconds = 0;
};

// Presses a button of the window, answering its file dialog with `file`, and measures the
// peak resident memory above what the process held just before.
Peak press(vexto::TMainForm& form, const char* button, const std::filesystem::path& file) {
    vexto::TMainForm::SetFileDialogRunner([file](QFileDialog&) -> std::optional<QString> {
        return QString::fromStdString(file.string());
    });
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = vexto::bench::ProcStatusKb("VmRSS");
    const auto began = Clock::now();
    form.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    Peak peak;
    peak.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    peak.aboveStartKb = static_cast<double>(vexto::bench::ProcStatusKb("VmHWM") - start);
    vexto::TMainForm::SetFileDialogRunner(nullptr);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::size_t megabytes = 512;
    if (argc > 1) {
        const long value = std::strtol(argv[1], nullptr, 10);
        if (value <= 0 || static_cast<std::size_t>(value) > vexto::TextPane::kMaxBytes >> 20) {
            std::fprintf(stderr, "usage: %s [pane MB, 1 to 1024, default 512]\n", argv[0]);
            return 2;
        }
        megabytes = static_cast<std::size_t>(value);
    }
    const std::size_t paneBytes = megabytes << 20;

    vexto::test::UsePrivateHome();
    QApplication app(argc, argv);
    std::vector<std::string> errors;
    vexto::SetErrorBoxHook(
        [&](const QString&, const QString& text) { errors.push_back(text.toStdString()); });
    vexto::test::TempDir dir;
    vexto::MainFormOptions options;
    options.settingsFile = dir / "VextoCom.ini";
    options.portLister = [] { return std::vector<std::string>{}; };
    auto form = std::make_unique<vexto::TMainForm>(std::move(options));
    auto* recMemo = form->findChild<vexto::TextPane*>(QStringLiteral("RecMemo"));
    auto* sendMemo = form->findChild<vexto::TextPane*>(QStringLiteral("SendMemo"));

    // A full receive pane of text with line breaks now and then, as received text has.
    {
        // 'P' is no signal code: the pane shows each byte as itself, so Save writes as much.
        std::string block(1u << 20, 'P');
        for (std::size_t i = 80; i < block.size(); i += 81) {
            block[i - 1] = '\r';
            block[i] = '\n';
        }
        recMemo->SetCapacity(paneBytes);
        for (std::size_t filled = 0; filled < paneBytes; filled += block.size()) {
            recMemo->AppendReceived(block);
        }
    }
    const Peak save = press(*form, "SaveButton", dir / "saved.txt");
    const double paneKb = static_cast<double>(recMemo->Size()) / 1024.0;
    std::printf(
        "Save of a full pane of %.0f MiB (%.0f MiB allocated): peak %.1f MiB above the "
        "start = %.4f of the pane, in %.2f s\n",
        paneKb / 1024.0, static_cast<double>(recMemo->allocatedBytes()) / kMiB,
        mib(save.aboveStartKb), save.aboveStartKb / paneKb, save.seconds);
    std::filesystem::remove(dir / "saved.txt");
    recMemo->Clear();

    // Bare LFs of a little over half the pane: twice that once converted.
    const std::size_t fileBytes = paneBytes / 2 + (1u << 20);
    {
        std::ofstream out(dir / "lines.txt", std::ios::binary);
        const std::string block(1u << 20, '\n');
        for (std::size_t written = 0; written < fileBytes; written += block.size()) {
            out << block;
        }
    }
    sendMemo->SetCapacity(paneBytes);
    const Peak load = press(*form, "LoadButton", dir / "lines.txt");
    const double fileKb = static_cast<double>(fileBytes) / 1024.0;
    const bool refused = errors.size() == 1 && sendMemo->Size() == 0;
    std::printf(
        "%s Load of %.0f MiB of bare LFs into a pane of %.0f MiB: peak %.1f MiB above the "
        "start = %.4f of the file, in %.2f s\n",
        refused ? "Refused" : "UNEXPECTED:", fileKb / 1024.0, static_cast<double>(paneBytes) / kMiB,
        mib(load.aboveStartKb), load.aboveStartKb / fileKb, load.seconds);
    for (const std::string& error : errors) {
        std::printf("error box: %s\n", error.c_str());
    }
    form.reset();
    vexto::SetErrorBoxHook(nullptr);
    return refused ? 0 : 1;
}
