#pragma once
// The tab "Служебное", hidden for the whole run: the reset of a block's
// transferred flag and the block selected in the map window, and the entry
// to the database file structure viewer.
#include <QObject>
#include <QString>

#include "app/values.h"

namespace Ui {
class TfMain;
}

class ServiceTab : public QObject {
    Q_OBJECT
public:
    explicit ServiceTab(Ui::TfMain* ui);

    // "Сбросить флаг считанных данных": the map window's "UnReс" while that
    // button is enabled.
    void bUnrecordedClick();
    // "Просмотреть структуру файла .THD" (and the hidden "Просмотреть
    // структуру файла" of the logger tab): the structure of the selected
    // logger's database file.
    void bBrowseFileStructureClick();

public slots:
    // The map window's selection: "Сбросить флаг считанных данных" is
    // enabled exactly when a block is selected, whose caption, start and end
    // the labels then show.
    void showSelectedBlock(bool selected, const QString& block, const QString& begin, const QString& end);
    // Once a logger's database file is named its structure can be viewed.
    void setSelectedLogger(const SelectedLogger& logger);

signals:
    void unMarkRequested();
    void fileStructureRequested(const QString& dbFileName);

private:
    Ui::TfMain* ui_;
    QString dbFileName_;
};
