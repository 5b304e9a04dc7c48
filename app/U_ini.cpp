/*
 * Keeps window state in an INI file through one process-wide TIniParameters that is created on
 * first use. manageWithchildren walks a window's object tree depth-first. manage sends each named
 * control to put or get, chosen by the saving flag, and sends each window to putForm or getForm.
 * Every get passes the control's current value as the default, so a missing key leaves the control
 * as it was. Keys are the objectName plus a type suffix unless an explicit ident is given.
 */
#include "app/U_ini.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QWidget>
#include <filesystem>

#include "app/widgets.h"
#include "common/settings.h"

namespace {

// A function-local static, so the instance is built lazily and destroyed at exit. It stays empty
// until loadFormState, saveFormState or setIniParametersFile fills it.
std::unique_ptr<TIniParameters>& instance() {
    static std::unique_ptr<TIniParameters> p;
    return p;
}

std::string u8(const QString& s) { return s.toStdString(); }

// An explicit ident wins. An empty one builds the key from the object name, e.g. a line edit named
// "edit1" with ".text" gives "edit1.text".
QString keyOf(QObject* c, const QString& ident, const char* suffix) {
    return ident.isEmpty() ? c->objectName() + suffix : ident;
}

// Qt's own helper widgets (the line edit inside a spin box, the tab bar...)
// carry no name of ours and are never stored.
bool isOurs(QObject* c) {
    const QString n = c->objectName();
    return !n.isEmpty() && !n.startsWith(QLatin1String("qt_"));
}

}  // namespace

// The path comes from the program's own path. With useCurrentDir only its file name is kept and
// joined to the current directory. Only this constructor fills fFileName; the file-name
// constructor leaves it empty.
TIniParameters::TIniParameters(bool useCurrentDir)
    : Finifile([&] {
          std::string p = th::iniPathForProgram(th::currentProgramPath());
          if (useCurrentDir)
              p = (std::filesystem::current_path() / std::filesystem::path(p).filename()).string();
          return p;
      }()) {
    fFileName = Finifile.path();
}

TIniParameters::TIniParameters(const std::string& fileName) : Finifile(fileName) {}

// Recursion comes before manage(c), so a window's controls are handled before its geometry. Child
// windows are skipped here and are only reached when their own form is managed.
void TIniParameters::manageWithchildren(QObject* c, const QString& section) {
    for (QObject* child : c->children()) {
        // Other top-level windows parented to this one manage themselves.
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow()) continue;
        manageWithchildren(child, section);
    }
    manage(c, section);
}

// The casts are tested one after another rather than as else-branches, so an object matching more
// than one type is handled once per match. The empty ident makes every key come from the object
// name.
void TIniParameters::manage(QObject* c, const QString& section) {
    if (!isOurs(c)) return;
    const QString none;
    if (auto* e = qobject_cast<QLineEdit*>(c)) Fsaving ? put(e, none, section) : get(e, none, section);
    if (auto* b = qobject_cast<QCheckBox*>(c)) Fsaving ? put(b, none, section) : get(b, none, section);
    if (auto* r = qobject_cast<TRadioGroup*>(c)) Fsaving ? put(r, none, section) : get(r, none, section);
    if (auto* s = qobject_cast<QSpinBox*>(c)) Fsaving ? put(s, none, section) : get(s, none, section);
    if (auto* w = qobject_cast<QWidget*>(c); w && w->isWindow())
        Fsaving ? putForm(w, none, section) : getForm(w, none, section);
}

void TIniParameters::put(int i, const QString& ident, const QString& section) {
    Finifile.writeInteger(u8(section), u8(ident), i);
}
// The current value is the read default, so a missing or unreadable key leaves i unchanged.
void TIniParameters::get(int& i, const QString& ident, const QString& section) {
    i = Finifile.readInteger(u8(section), u8(ident), i);
}
void TIniParameters::put(bool b, const QString& ident, const QString& section) {
    Finifile.writeBool(u8(section), u8(ident), b);
}
void TIniParameters::get(bool& b, const QString& ident, const QString& section) {
    b = Finifile.readBool(u8(section), u8(ident), b);
}
void TIniParameters::put(double r, const QString& ident, const QString& section) {
    Finifile.writeFloat(u8(section), u8(ident), r);
}
void TIniParameters::get(double& r, const QString& ident, const QString& section) {
    r = Finifile.readFloat(u8(section), u8(ident), r);
}
void TIniParameters::put(const QString& s, const QString& ident, const QString& section) {
    Finifile.writeString(u8(section), u8(ident), u8(s));
}
void TIniParameters::get(QString& s, const QString& ident, const QString& section) {
    s = QString::fromStdString(Finifile.readString(u8(section), u8(ident), u8(s)));
}

void TIniParameters::put(QLineEdit* edit, const QString& ident, const QString& section) {
    put(edit->text(), keyOf(edit, ident, ".text"), section);
}
void TIniParameters::get(QLineEdit* edit, const QString& ident, const QString& section) {
    QString s = edit->text();
    get(s, keyOf(edit, ident, ".text"), section);
    edit->setText(s);
}
void TIniParameters::put(QCheckBox* checkBox, const QString& ident, const QString& section) {
    put(checkBox->isChecked(), keyOf(checkBox, ident, ".checked"), section);
}
void TIniParameters::get(QCheckBox* checkBox, const QString& ident, const QString& section) {
    bool b = checkBox->isChecked();
    get(b, keyOf(checkBox, ident, ".checked"), section);
    checkBox->setChecked(b);
}
void TIniParameters::put(TRadioGroup* radioGroup, const QString& ident, const QString& section) {
    put(radioGroup->ItemIndex(), keyOf(radioGroup, ident, ".ItemIndex"), section);
}
void TIniParameters::get(TRadioGroup* radioGroup, const QString& ident, const QString& section) {
    int i = radioGroup->ItemIndex();
    get(i, keyOf(radioGroup, ident, ".ItemIndex"), section);
    radioGroup->setItemIndex(i);
}
void TIniParameters::put(QSpinBox* spinEdit, const QString& ident, const QString& section) {
    put(spinEdit->value(), keyOf(spinEdit, ident, ".Value"), section);
}
void TIniParameters::get(QSpinBox* spinEdit, const QString& ident, const QString& section) {
    int v = spinEdit->value();
    get(v, keyOf(spinEdit, ident, ".Value"), section);
    spinEdit->setValue(v);  // QSpinBox keeps the value inside its range
}

void TIniParameters::putForm(QWidget* form, const QString& ident, const QString& section) {
    const QString prefix = ident.isEmpty() ? form->objectName() : ident;
    const QPoint pos = form->pos();
    put(pos.y(), prefix + ".Top", section);
    put(pos.x(), prefix + ".Left", section);
    put(form->height(), prefix + ".Height", section);
    put(form->width(), prefix + ".Width", section);
}

// Without a primary screen, 1024x768 is assumed. Only positions that are too large are pulled
// back. For example, on a 1920x1080 screen a stored Top of 1070 exceeds 1060 and becomes 540.
// Negative positions pass through unchanged, and both sizes are raised to at least 50.
void TIniParameters::getForm(QWidget* form, const QString& ident, const QString& section) {
    const QString prefix = ident.isEmpty() ? form->objectName() : ident;
    QSize screen(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    int top = form->pos().y();
    get(top, prefix + ".Top", section);
    if (top > screen.height() - 20) top = screen.height() / 2;
    int left = form->pos().x();
    get(left, prefix + ".Left", section);
    if (left > screen.width() - 20) left = screen.width() / 2;
    form->move(left, top);
    int height = form->height();
    get(height, prefix + ".Height", section);
    if (height < 50) height = 50;
    int width = form->width();
    get(width, prefix + ".Width", section);
    if (width < 50) width = 50;
    form->resize(width, height);
}

TIniParameters* iniParameters() { return instance().get(); }

// The saving flag is not touched here, so whether this loads or saves depends on the instance's
// current flag.
void loadFormState(QWidget* form) {
    if (!instance()) instance() = std::make_unique<TIniParameters>(false);
    instance()->manageWithchildren(form, QStringLiteral("General"));
}

// setSaving(true) must come before the walk, or manage would read the file into the controls
// instead of writing them.
void saveFormState(QWidget* form) {
    if (!instance()) instance() = std::make_unique<TIniParameters>(false);
    instance()->setSaving(true);
    instance()->manageWithchildren(form, QStringLiteral("General"));
}

// Only settings whose key ends in ".text" are used. The suffix is chopped to get the objectName of
// a QLineEdit in the form, which then receives the default text. Because get treats the current
// text as its default, this must run before loadFormState for the default to apply to a missing
// key.
void applySettingDefaults(QWidget* form) {
    const QLatin1String suffix(".text");
    for (const th::settings::Setting& s : th::settings::all()) {
        const QString key = QString::fromUtf8(s.key.data(), static_cast<qsizetype>(s.key.size()));
        if (!key.endsWith(suffix)) continue;
        if (auto* edit = form->findChild<QLineEdit*>(key.chopped(suffix.size())))
            edit->setText(QString::fromUtf8(s.defaultValue.data(), static_cast<qsizetype>(s.defaultValue.size())));
    }
}

// After a reset, the next loadFormState or saveFormState creates a fresh instance on the program's
// own INI path.
void setIniParametersFile(const std::string& fileName) {
    if (fileName.empty()) instance().reset();
    else instance() = std::make_unique<TIniParameters>(fileName);
}
