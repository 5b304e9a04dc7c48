#pragma once
// Window state persistence: every window stores its geometry and the values
// of its edits, check boxes, radio groups and spin edits in the program's INI
// file, section "General", one key per control named after its objectName.
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "common/inifile.h"

class QWidget;
class QLineEdit;
class QCheckBox;
class QSpinBox;
class TRadioGroup;

class TIniParameters {
public:
    // INI path from the program's own path (or the current folder when
    // useCurrentDir is true).
    explicit TIniParameters(bool useCurrentDir);
    explicit TIniParameters(const std::string& fileName);

    th::IniFile& inifile() { return Finifile; }
    const std::string& fileName() const { return fFileName; }
    bool saving() const { return Fsaving; }
    void setSaving(bool s) { Fsaving = s; }

    // Children first (in their creation order), the component itself last.
    void manageWithchildren(QObject* c, const QString& section);
    void manage(QObject* c, const QString& section);
    // Every write is immediate; kept for callers that want to be explicit.
    void update() {}

    void put(int i, const QString& ident, const QString& section);
    void get(int& i, const QString& ident, const QString& section);
    void put(bool b, const QString& ident, const QString& section);
    void get(bool& b, const QString& ident, const QString& section);
    void put(double r, const QString& ident, const QString& section);
    void get(double& r, const QString& ident, const QString& section);
    void put(const QString& s, const QString& ident, const QString& section);
    void get(QString& s, const QString& ident, const QString& section);

    void put(QLineEdit* edit, const QString& ident, const QString& section);
    void get(QLineEdit* edit, const QString& ident, const QString& section);
    void put(QCheckBox* checkBox, const QString& ident, const QString& section);
    void get(QCheckBox* checkBox, const QString& ident, const QString& section);
    void put(TRadioGroup* radioGroup, const QString& ident, const QString& section);
    void get(TRadioGroup* radioGroup, const QString& ident, const QString& section);
    void put(QSpinBox* spinEdit, const QString& ident, const QString& section);
    void get(QSpinBox* spinEdit, const QString& ident, const QString& section);
    // Window geometry with the loading rules (position pulled back onto the
    // screen, sizes at least 50).
    void putForm(QWidget* form, const QString& ident, const QString& section);
    void getForm(QWidget* form, const QString& ident, const QString& section);

private:
    th::IniFile Finifile;
    std::string fFileName;
    bool Fsaving = false;
};

// The process-wide instance (nullptr before the first loadFormState).
TIniParameters* iniParameters();
// Creates the process-wide instance on the program's INI file if there is
// none yet, then loads the window's state.
void loadFormState(QWidget* form);
// Switches the process-wide instance to saving, then saves the window.
void saveFormState(QWidget* form);

// Gives the edits of `form` that hold one of the shared settings
// (common/settings.h) the setting's default as their design value, so that
// a missing key loads the same default in the windows as in thtool. Call it
// before loading the window's state.
void applySettingDefaults(QWidget* form);

// For tests and tools: make the process-wide instance use this file (or drop
// it with an empty name).
void setIniParametersFile(const std::string& fileName);
