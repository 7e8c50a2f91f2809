#include "qt/com_setup_form.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "qt/layout_font.h"
#include "serial/com_port.h"
#include "serial/network_port.h"
#include "settings/network_port_list.h"

namespace vexto {
namespace {

struct ListRow {
    const char* label;
    int labelTop;
    int listTop;
    TComProperty property;
};

// Rows top to bottom; their order is also the tab order and the apply order.
constexpr ListRow kRows[] = {
    {"Port", 24, 16, cpPort},          {"Baud rate", 48, 40, cpBaudRate},
    {"Data bits", 72, 64, cpDataBits}, {"Stop bits", 96, 88, cpStopBits},
    {"Parity", 120, 112, cpParity},    {"Flow control", 144, 136, cpFlowControl},
};

constexpr int kLabelLeft = 8;
constexpr int kListLeft = 80;
constexpr QSize kListSize(129, 21);
constexpr QSize kButtonSize(75, 25);

const QString kRawTcpNote = QStringLiteral(
    "tcp:// passes the bytes as they are: the line settings cannot be sent, the server's stay.");

}  // namespace

std::vector<std::string>& TComSetupFrm::RememberedNetworkPorts() {
    static std::vector<std::string> ports;
    return ports;
}

void TComSetupFrm::LoadRememberedPorts(const std::filesystem::path& settingsFile) {
    RememberedNetworkPorts() = LoadNetworkPorts(settingsFile);
}

void TComSetupFrm::NetworkPortOpened(const std::filesystem::path& settingsFile,
                                     const std::string& port) {
    if (!ParseNetworkPortName(port)) {
        return;
    }
    RememberedNetworkPorts() = WithNetworkPortFirst(std::move(RememberedNetworkPorts()), port);
    // The file's list gains only ports that opened, not every name typed in this run.
    const std::vector<std::string> stored = LoadNetworkPorts(settingsFile);
    const std::vector<std::string> updated = WithNetworkPortFirst(stored, port);
    if (updated != stored) {
        StoreNetworkPorts(settingsFile, updated);
    }
}

std::function<void(TComSetupFrm&)>& TComSetupFrm::ShownHook() {
    static std::function<void(TComSetupFrm&)> hook;
    return hook;
}

TComSetupFrm::TComSetupFrm(TComPort& port, PortLister lister, QWidget* parent, PortCatalog catalog)
    : QDialog(parent), m_port(port) {
    setObjectName(QStringLiteral("ComSetupFrm"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(LayoutFont());
    setFixedSize(231, 216);

    auto* box = new QGroupBox(QStringLiteral(" Settings "), this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    box->setGeometry(8, 8, 217, 169);

    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const ListRow& row = kRows[i];
        auto* label = new QLabel(QString::fromLatin1(row.label), box);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->move(kLabelLeft, row.labelTop);
        label->adjustSize();

        // Kernel names first, as everywhere; then the names that stay when adapters move.
        auto* combo = new TComComboBox(
            box, row.property != cpPort ? lister : [lister, catalog] {
                std::vector<std::string> ports = lister ? lister() : std::vector<std::string>{};
                for (std::string& link : catalog.Links()) {
                    ports.push_back(std::move(link));
                }
                return ports;
            });
        combo->setObjectName(QStringLiteral("Combo%1").arg(i + 1));
        combo->setGeometry(QRect(QPoint(kListLeft, row.listTop), kListSize));
        // Bound before the items are built, so that the build refreshes rather
        // than taking the first item: an unlisted port then stays untaken.
        combo->SetComPort(&m_port);
        combo->SetComProperty(row.property);
        label->setBuddy(combo);
        m_combos[i] = combo;
    }

    setUpPortBox(catalog);

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKBtn"));
    m_okButton->setGeometry(QRect(QPoint(70, 184), kButtonSize));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelBtn"));
    m_cancelButton->setGeometry(QRect(QPoint(150, 184), kButtonSize));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    QWidget* previous = m_combos[0];
    for (std::size_t i = 1; i < m_combos.size(); ++i) {
        setTabOrder(previous, m_combos[i]);
        previous = m_combos[i];
    }
    setTabOrder(previous, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);
    m_combos[0]->setFocus();

    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TComSetupFrm::setUpPortBox(const PortCatalog& catalog) {
    TComComboBox* ports = m_combos[0];
    ports->setEditable(true);
    ports->setInsertPolicy(QComboBox::NoInsert);
    ports->lineEdit()->setPlaceholderText(QStringLiteral("port or path"));
    for (int i = 0; i < ports->count(); ++i) {
        const std::string adapter = catalog.Adapter(ports->itemText(i).toStdString());
        if (!adapter.empty()) {
            ports->setItemData(i, QString::fromStdString(adapter), Qt::ToolTipRole);
        }
    }
    for (const std::string& remembered : RememberedNetworkPorts()) {
        if (ports->findText(QString::fromStdString(remembered), Qt::MatchFixedString) < 0) {
            ports->addItem(QString::fromStdString(remembered));
        }
    }
    const std::string current = m_port.Settings().Port;
    if (const int at = ports->findText(QString::fromStdString(current), Qt::MatchFixedString);
        ports->currentIndex() < 0 && at >= 0 && LooksLikeNetworkPortName(current)) {
        ports->setCurrentIndex(at);
    }
    if (ports->currentIndex() < 0 &&
        (current.starts_with('/') || LooksLikeNetworkPortName(current))) {
        // A port chosen by path that the list lacks: shown, and marked as the one in use. A
        // kernel name not present now shows nothing selected, and OK keeps it.
        ports->addItem(QString::fromStdString(current));
        const int at = ports->count() - 1;
        const std::string adapter = catalog.Adapter(current);
        ports->setItemData(
            at,
            QStringLiteral("in use, not in the port list") +
                (adapter.empty() ? QString()
                                 : QStringLiteral("; ") + QString::fromStdString(adapter)),
            Qt::ToolTipRole);
        ports->setCurrentIndex(at);
    }
    const auto showTip = [ports] {
        ports->setToolTip(ports->currentData(Qt::ToolTipRole).toString());
    };
    connect(ports, &QComboBox::currentIndexChanged, this, showTip);
    showTip();
    // A raw TCP port takes no line settings: the lists for them say so and rest.
    const auto noteRawTcp = [this](const QString& text) {
        const auto parsed = ParseNetworkPortName(text.trimmed().toStdString());
        const bool raw = parsed && parsed->protocol == NetworkProtocol::RawTcp;
        for (std::size_t i = 1; i < m_combos.size(); ++i) {
            m_combos[i]->setEnabled(!raw);
            m_combos[i]->setToolTip(raw ? kRawTcpNote : QString());
        }
    };
    connect(ports, &QComboBox::currentTextChanged, this, noteRawTcp);
    noteRawTcp(ports->currentText());
}

void TComSetupFrm::applyAll() {
    // A typed path counts as much as a listed name.
    const QString typed = m_combos[0]->currentText().trimmed();
    if (!typed.isEmpty()) {
        m_combos[0]->SetPendingPort(typed.toStdString());
        if (ParseNetworkPortName(typed.toStdString())) {
            RememberedNetworkPorts() =
                WithNetworkPortFirst(std::move(RememberedNetworkPorts()), typed.toStdString());
        }
    }
    for (TComComboBox* combo : m_combos) {
        combo->Apply();
    }
}

bool TComSetupFrm::Execute(TComPort& port, PortLister lister, QWidget* parent,
                           PortCatalog catalog) {
    std::exception_ptr error;
    bool confirmed = false;
    {
        // Built bound, so every list already shows the connection's value.
        auto form =
            std::make_unique<TComSetupFrm>(port, std::move(lister), parent, std::move(catalog));
        confirmed = form->exec() == QDialog::Accepted;
        if (confirmed) {
            port.BeginUpdate();
            try {
                form->applyAll();
            } catch (...) {
                error = std::current_exception();
            }
            // End update applies the line settings to an open port; its own
            // failure matters only when no apply failed before it.
            try {
                port.EndUpdate();
            } catch (...) {
                if (!error) {
                    error = std::current_exception();
                }
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return confirmed;
}

void TComSetupFrm::keyPressEvent(QKeyEvent* event) {
    // Escape leaves the dialog open; only Cancel and the close box cancel.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TComSetupFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (ShownHook()) {
        // Queued, so the hook runs inside the modal loop that exec() starts.
        QTimer::singleShot(0, this, [this] {
            if (ShownHook()) {
                ShownHook()(*this);
            }
        });
    }
}

}  // namespace vexto
