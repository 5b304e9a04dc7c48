#pragma once
// "Новая запись в базе данных": asks for the three texts of a new logger's
// database header and builds the header from them and the block that brings
// the logger.
#include <QDialog>
#include <array>
#include <cstdint>
#include <optional>

#include "database/registration.h"
#include "database/thdfile.h"

namespace Ui {
class TfNewTH;
}

class TfNewTH : public QDialog {
    Q_OBJECT
public:
    explicit TfNewTH(QWidget* parent = nullptr);
    ~TfNewTH() override;

    void FormCreate();
    void FormDestroy();

    // Runs the dialog for the logger of `block`; the texts when it closed
    // with "Принять", nothing when cancelled. newDBRecordHeader then holds
    // the header of the new file.
    std::optional<th::db::RegistrationTexts> execFor(const th::db::BlockIdentity& block);

    // "Принять": refuses (the dialog stays open) unless all three texts are
    // filled in; otherwise builds the header and closes with OK.
    void bOKClick();
    // "Отмена".
    void bCanselClick();
    bool dataOK() const;
    // The dialog may close through "Принять" only while allowToClose holds.
    void FormCloseQuery(bool& CanClose);
    // Minute number of 00:00 of a packed-decimal production date.
    static std::uint32_t getProductionMin(th::ByteSpan p);

    th::db::RegistrationTexts texts() const;

    Ui::TfNewTH* ui;
    th::db::HeaderBytes newDBRecordHeader{};
    bool allowToClose = false;

protected:
    // Closing through the window frame or Esc is "Отмена".
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    // The first showing in a run is centred on the desktop, whatever
    // position was stored.
    void showEvent(QShowEvent* event) override;

private:
    th::db::BlockIdentity block_;
    bool shownOnce_ = false;
};
