#pragma once
// Map of the blocks on a card.
#include <QWidget>

namespace Ui {
class TfSDMap;
}

class TfSDMap : public QWidget {
    Q_OBJECT
public:
    explicit TfSDMap(QWidget* parent = nullptr);
    ~TfSDMap() override;

    void FormCreate();
    void FormDestroy();

    Ui::TfSDMap* ui;
};
