#pragma once
// Small widgets the windows need beyond what Qt has under the same shape.
#include <QGroupBox>
#include <QList>
#include <QRadioButton>

// A radio group: a framed group of radio buttons with the index of the
// selected one (-1 for none), stored in the INI file as ".ItemIndex".
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr) : QGroupBox(parent) {}
    QList<QRadioButton*> items() const {
        return findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    int ItemIndex() const {
        const auto list = items();
        for (int i = 0; i < list.size(); ++i)
            if (list[i]->isChecked()) return i;
        return -1;
    }
    void setItemIndex(int index) {
        const auto list = items();
        if (index >= 0 && index < list.size()) {
            list[index]->setChecked(true);
        } else {
            for (auto* b : list) {
                b->setAutoExclusive(false);
                b->setChecked(false);
                b->setAutoExclusive(true);
            }
        }
    }
};
