/*
 * Runs a modal dialog that collects three registration texts for the logger named in a block
 * identity, and on acceptance keeps the header bytes that acceptRegistration builds from them.
 * execFor stores the block, shows its number in quotes and returns the texts only after an
 * Accepted result. Acceptance goes through FormCloseQuery, which reads allowToClose, so a refused
 * header keeps the dialog open. Esc and the frame's close reach reject, which ends the dialog as
 * Rejected through bCanselClick.
 */
#include "ui_TfNewTH.h"

#include "app/TfNewTH.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <algorithm>

#include "app/U_ini.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "sdmap/records.h"
#include "service/registration.h"

TfNewTH::TfNewTH(QWidget* parent) : QDialog(parent), ui(new Ui::TfNewTH) {
    ui->setupUi(this);
    connect(ui->bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(ui->bCansel, &QPushButton::clicked, this, [this] { bCanselClick(); });
    FormCreate();
}

TfNewTH::~TfNewTH() {
    FormDestroy();
    delete ui;
}

void TfNewTH::FormCreate() {
    // The size is taken before loadFormState and put back after it, so whatever size was stored is
    // undone.
    const QSize designSize = size();
    loadFormState(this);
    // Opens at its design size whatever was stored.
    resize(designSize);
}

void TfNewTH::FormDestroy() {
    saveFormState(this);
}

std::optional<th::db::RegistrationTexts> TfNewTH::execFor(const th::db::BlockIdentity& block) {
    block_ = block;
    ui->lTHNbr->setText(QStringLiteral("\"") + qs(block.thNumberString) + QStringLiteral("\""));
    if (exec() != QDialog::Accepted) return std::nullopt;
    return texts();
}

th::db::RegistrationTexts TfNewTH::texts() const {
    return {ss(ui->eTHLocationN->text()), ss(ui->eCompanyN->text()), ss(ui->eRespPersonN->text())};
}

bool TfNewTH::dataOK() const { return th::db::dataOK(texts()); }

void TfNewTH::bOKClick() {
    const std::optional<th::db::HeaderBytes> header = th::svc::acceptRegistration(block_, texts(), appDialogs());
    if (!header) {
        // Keeps the dialog open so the texts can be corrected and accepted again.
        allowToClose = false;
        return;
    }
    newDBRecordHeader = *header;
    allowToClose = true;
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) done(QDialog::Accepted);
}

void TfNewTH::bCanselClick() {
    allowToClose = true;
    done(QDialog::Rejected);
}

void TfNewTH::FormCloseQuery(bool& CanClose) { CanClose = allowToClose; }

void TfNewTH::closeEvent(QCloseEvent* event) {
    allowToClose = true;
    QDialog::closeEvent(event);
}

void TfNewTH::reject() { bCanselClick(); }

void TfNewTH::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    centreOnDesktop(this);
}

std::uint32_t TfNewTH::getProductionMin(th::ByteSpan p) { return th::sdmap::getProductionMin(p); }
