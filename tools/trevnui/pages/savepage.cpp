// The Save page: output folder, file-name template with its macro menu and preview, file
// number, what to do with existing files, and the prompt shown at the start of a job.
#include <QButtonGroup>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <vector>

#include "pagetools.h"
#include "output/docname.h"
#include "output/naming.h"
#include "settings/history.h"
#include "sheet.h"
#include "ui/savedlg.h"

namespace {

// The macros of the template menu: command number and the text it inserts.
struct MacroItem {
  // Becomes the action's object name; 40093 marks the name-from-text macro.
  int id;
  const char16_t* macro;
};

// Top-level entries of the menu: a macro of its own, or a submenu of several. Positions count
// as the menu shows them: 2 is the page numbers, 18 the compression.
struct MacroEntry {
  // Marked for translation only; BuildMenu translates it in the SavePage context.
  const char* title;
  std::vector<MacroItem> items;
};

const std::vector<MacroEntry>& MacroMenu() {
  // Built once; the order of entries fixes the positions kPagePosition and kCompressPosition.
  static const std::vector<MacroEntry> kMenu = {
      {QT_TRANSLATE_NOOP("SavePage", "Document name"), {{40005, u"[%DocName]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "File number"),
       {{40006, u"[%FileNumber]"}, {40020, u"[02d%FileNumber]"}, {40021, u"[03d%FileNumber]"},
        {40022, u"[04d%FileNumber]"}, {40023, u"[05d%FileNumber]"}, {40024, u"[06d%FileNumber]"},
        {40025, u"[07d%FileNumber]"}, {40026, u"[08d%FileNumber]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Page number"),
       {{40007, u"[%Page]"}, {40040, u"[02d%Page]"}, {40041, u"[03d%Page]"}, {40042, u"[04d%Page]"},
        {40043, u"[05d%Page]"}, {40044, u"[06d%Page]"}, {40045, u"[07d%Page]"}, {40046, u"[08d%Page]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Date"), {{40060, u"[%Date]"}, {40061, u"[02d%Date]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Year"), {{40009, u"[%Year]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Month"), {{40062, u"[%Month]"}, {40063, u"[02d%Month]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Day"), {{40064, u"[%Day]"}, {40065, u"[02d%Day]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Time"),
       {{40066, u"[%Time]"}, {40067, u"[02d%Time]"}, {40068, u"[%Time+12]"}, {40069, u"[02d%Time+12]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Hour"),
       {{40070, u"[%Hour]"}, {40071, u"[02d%Hour]"}, {40072, u"[%Hour+12]"}, {40073, u"[02d%Hour+12]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Minute"), {{40074, u"[%Minute]"}, {40075, u"[02d%Minute]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Second"), {{40076, u"[%Second]"}, {40077, u"[02d%Second]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Paper"), {{40078, u"[%Paper]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Resolution"), {{40079, u"[%DPI]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Colour mode"), {{40080, u"[%Color]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Printer"), {{40082, u"[%Printer]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Computer name"), {{40083, u"[%ComputerName]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "User name"), {{40084, u"[%UserName]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Job number"),
       {{40085, u"[%Jobid]"}, {40086, u"[02d%Jobid]"}, {40087, u"[03d%Jobid]"}, {40088, u"[04d%Jobid]"},
        {40089, u"[05d%Jobid]"}, {40090, u"[06d%Jobid]"}, {40091, u"[07d%Jobid]"}, {40092, u"[08d%Jobid]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Compression"), {{40081, u"[%Compress]"}}},
      {QT_TRANSLATE_NOOP("SavePage", "Name from the document's text"), {{40093, u"[%RegexDocName]"}}},
  };
  return kMenu;
}

// Indexes into the top menu's actions, where each entry, submenu or not, takes one place: 2 is
// Page number and 18 is Compression in MacroMenu's order.
constexpr int kPagePosition = 2, kCompressPosition = 18;

class SavePage : public SheetPage {
  // Gives tr() the "SavePage" context that the QT_TRANSLATE_NOOP titles were marked with.
  Q_DECLARE_TR_FUNCTIONS(SavePage)

 public:
  SavePage(SheetRecord& rec, QWidget* parent) : SheetPage(rec, parent) {
    folder_ = Combo("1026");
    browse_ = new QPushButton(tr("&Browse..."), this);
    browse_->setObjectName("1008");
    name_ = Combo("1014");
    macros_ = new QToolButton(this);
    macros_->setObjectName("1058");
    macros_->setText(tr("&Macros"));
    macros_->setPopupMode(QToolButton::InstantPopup);
    macros_->setMenu(BuildMenu());
    index_ = new QSpinBox(this);
    index_->setObjectName("1015");  // its arrows are the spin control 1118
    // The spin box takes int; init() clamps larger stored values to INT_MAX.
    index_->setRange(0, INT_MAX);
    exist_ = new QComboBox(this);
    exist_->setObjectName("1200");
    exist_->addItems({tr("Ask what to do"), tr("Make a new name"), tr("Overwrite the file")});
    // Marked only; the buttons are translated by tr() below.
    const char* modes[] = {QT_TR_NOOP("Standard &Save-As dialog"), QT_TR_NOOP("These se&ttings"),
                           QT_TR_NOOP("&No prompt")};
    auto* modeGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
      mode_[i] = new QRadioButton(tr(modes[i]), this);
      // Names 1220 to 1222; group ids 0 to 2 are the CurPopupDialog values apply() stores.
      mode_[i]->setObjectName(QString::number(1220 + i));
      modeGroup->addButton(mode_[i], i);
    }
    preview_ = new QLabel(this);
    preview_->setObjectName("1062");
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint_ = new QLabel(this);
    hint_->setObjectName("1100");
    hint_->setWordWrap(true);
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName("1099");
    connect(help, &QPushButton::clicked, this, [this] { help_ShowTopic(this, 20000); });
    connect(browse_, &QPushButton::clicked, this, &SavePage::browse);

    auto* grid = new QGridLayout;
    int row = 0;
    // Adds a labelled row to the grid, the label as buddy of the field, and moves row on.
    auto addRow = [&](const QString& label, QWidget* field, QWidget* extra) {
      auto* l = new QLabel(label, this);
      l->setBuddy(field);
      grid->addWidget(l, row, 0);
      grid->addWidget(field, row, 1);
      if (extra) grid->addWidget(extra, row, 2);
      ++row;
    };
    addRow(tr("Output &folder:"), folder_, browse_);
    addRow(tr("File &name:"), name_, macros_);
    addRow(tr("Start file n&umber:"), index_, nullptr);
    addRow(tr("If the file &exists:"), exist_, nullptr);
    grid->addWidget(new QLabel(tr("Preview:"), this), row, 0);
    grid->addWidget(preview_, row++, 1, 1, 2);
    grid->addWidget(hint_, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* modes_ = new QVBoxLayout;
    modes_->addWidget(new QLabel(tr("At the start of a job show:"), this));
    for (QRadioButton* b : mode_) modes_->addWidget(b);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(modes_);
    bottom->addStretch();
    bottom->addWidget(help, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->addStretch();

    // Filled before the edit's signals are connected; FillHistory also blocks the combo's own
    // signals.
    init();
    QLineEdit* edit = name_->lineEdit();
    // insertMacro places a macro at caret_, the last cursor position the edit reported.
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this](int, int now) { caret_ = now; });
    // Typing previews without force, so text that matches the last previewed template is skipped.
    connect(edit, &QLineEdit::textEdited, this, [this] { preview(false); });
    connect(name_, &QComboBox::currentIndexChanged, this, [this] { preview(false); });
    // A new file number always refreshes the preview.
    connect(index_, &QSpinBox::valueChanged, this, [this] { preview(true); });
    preview(true);
  }

  // Other pages can change the format and job settings that the preview and hint read.
  void activated() override { preview(true); }

  void apply() override {
    PrinterConfig& cfg = rec_.cfg;
    cfg.dwFileExistAction = exist_->currentIndex() < 0 ? 0 : exist_->currentIndex();
    QString folder = folder_->currentText();
    // The folder is stored with a trailing slash: "/home/out" becomes "/home/out/".
    if (!folder.endsWith('/')) folder += '/';
    str_Copy(cfg.szHistFolder, folder.toStdU16String());
    hist_Remember(rec_.printer(), u"histdb_folder.ini", cfg.szHistFolder);
    // Only the template is stored: no folder part, extension cut, blanks trimmed.
    const std::u16string tmpl = TemplateOf(name_->currentText());
    str_Copy(cfg.szHistBaseFileName, tmpl);
    hist_Remember(rec_.printer(), u"histdb_filename.ini", tmpl);
    // The start number is stored only when the template has a file-number macro.
    if (fname_HasFileNumberMacro(cfg.szHistBaseFileName)) cfg.dwCurFileIndex = uint32_t(index_->value());
    for (int i = 0; i < 3; ++i)
      if (mode_[i]->isChecked()) cfg.CurPopupDialog = i;
    cfg_SaveFile(rec_.printer(), &cfg, CFG_GENERAL);
    cfg_SaveFile(rec_.printer(), &cfg, CFG_SAVE);
  }

  // The template a text of the name field stands for: its last path component without a
  // three-letter extension, blanks trimmed.
  static std::u16string TemplateOf(const QString& text) {
    const std::u16string t = text.toStdU16String();
    // Text without a slash is taken whole.
    const size_t slash = t.rfind(u'/');
    const std::u16string_view last = slash == std::u16string::npos ? std::u16string_view(t) : std::u16string_view(t).substr(slash + 1);
    return std::u16string(str_TrimView(savedlg_CutExtension(last)));
  }

 private:
  // An editable combo box that never inserts typed text itself, as in MakeHistoryCombo but wider
  // and with no length limit.
  QComboBox* Combo(const char* id) {
    auto* c = new QComboBox(this);
    c->setObjectName(id);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumContentsLength(30);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
  }

  QMenu* BuildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("macromenu");
    for (const MacroEntry& e : MacroMenu()) {
      // An entry with one macro becomes a plain action with the translated title; others become a
      // submenu whose actions show the macro text.
      if (e.items.size() == 1) {
        Add(menu, tr(e.title), e.items[0]);
        continue;
      }
      QMenu* sub = menu->addMenu(tr(e.title));
      for (const MacroItem& it : e.items) Add(sub, QString::fromStdU16String(it.macro), it);
    }
    // The enabled states are worked out each time the menu opens, from the settings at that
    // moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { enableMacros(menu); });
    return menu;
  }

  void Add(QMenu* menu, const QString& text, const MacroItem& it) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::number(it.id));
    const QString macro = QString::fromStdU16String(it.macro);
    // Only the name-from-text macro sets regexInserted_, which the next preview turns into a hint.
    const bool regex = it.id == 40093;
    connect(a, &QAction::triggered, this, [this, macro, regex] { insertMacro(macro, regex); });
  }

 public:
  // The page numbers are of no use in one file per job (unless only a text file is written),
  // the compression only where the format has one to choose.
  void enableMacros(QMenu* menu) {
    const PrinterConfig& cfg = rec_.cfg;
    const QList<QAction*> top = menu->actions();
    // The page numbers stay on in one-file-per-job output only for a text-only job.
    top[kPagePosition]->setEnabled(!IsMultiPageFile(&cfg) || rec_.textOnlyJob);
    top[kCompressPosition]->setEnabled(cfg.FileFormat == FF_TIFF ||
                                       (cfg.FileFormat == FF_BMP && (cfg.ImageColor == IC_PALETTE || cfg.ImageColor == IC_GREY)));
  }

  void insertMacro(const QString& macro, bool regex) {
    QString t = name_->currentText();
    // A caret past the end, e.g. after a longer history entry was replaced by a shorter one,
    // inserts at the end.
    t.insert(std::min<int>(caret_, int(t.size())), macro);
    name_->setEditText(t);
    // The cursor goes to the end, so cursorPositionChanged moves caret_ there and a second macro
    // follows the first.
    name_->lineEdit()->setCursorPosition(int(t.size()));
    regexInserted_ = regex;
    preview(true);
  }

  void preview(bool force) {
    const QString text = name_->currentText();
    // An unforced call is skipped when the text equals the last previewed template.
    if (!force && text == lastPreview_) return;
    const std::u16string t = TemplateOf(text);
    lastPreview_ = QString::fromStdU16String(t);
    // the expander takes the format and the job's facts from the settings it runs with
    g_printercfg = rec_.cfg;
    Text260 doc, out, tmplText;
    // The document name is rewritten by the settings' rules and its extension cut before it fills
    // the macros.
    docname_Rewrite(&rec_.cfg, rec_.sheet.strSrcDocName, doc);
    str_Copy(doc, savedlg_CutExtension(std::u16string(doc)));
    str_Copy(tmplText, t);
    fname_ExpandMacros(&rec_.sheet, tmplText, out, doc, 1, false);
    preview_->setText(QString::fromStdU16String(out));
    // The start number can be set only when the template uses a file number.
    index_->setEnabled(fname_HasFileNumberMacro(tmplText));
    hint_->setText(Hint(rec_.cfg, tmplText, regexInserted_));
    // The regex hint shows once, right after the macro was inserted.
    regexInserted_ = false;
  }

  // The hint about a template for the file layout.
  static QString Hint(const PrinterConfig& cfg, const char16_t* t, bool regexInserted) {
    const bool page = fname_HasPageMacro(t), number = fname_HasFileNumberMacro(t);
    const bool clock = fname_HasSecondMacro(t) || fname_HasTimeMacro(t);
    const QString regexHint =
        tr("The name is taken from the document's text; its pattern is set on the Document Name page.");
    // One file per page: a template with no page, file number or clock macro gets a page number
    // added from the second page on.
    if (!IsMultiPageFile(&cfg)) {
      if (!page && !number && !clock)
        return tr("Each page is a file of its own: from the second page on a page number is added to the name.");
      return regexInserted ? regexHint : QString();
    }
    // nFilePageType 0 puts all pages in one file, so a page macro stays empty.
    if (cfg.nFilePageType == 0) {
      if (page) return tr("All pages go into one file: the page number stays empty in its name.");
      return regexInserted ? regexHint : QString();
    }
    // Otherwise pages are appended, and a file number or clock in the name makes each job a new
    // file.
    if (number || clock)
      return tr("Pages are appended to an existing file: with a file number, second or time in the name "
                "every job makes a new file.");
    if (page) return tr("All pages go into one file: the page number stays empty in its name.");
    return {};
  }

 private:
  void init() {
    const PrinterConfig& cfg = rec_.cfg;
    FillHistory(folder_, rec_.printer(), u"histdb_folder.ini", QString::fromStdU16String(cfg.szHistFolder));
    FillHistory(name_, rec_.printer(), u"histdb_filename.ini", QString::fromStdU16String(cfg.szHistBaseFileName));
    // Values beyond INT_MAX show as INT_MAX, the spin box's top.
    index_->setValue(cfg.dwCurFileIndex > uint32_t(INT_MAX) ? INT_MAX : int(cfg.dwCurFileIndex));
    index_->setEnabled(fname_HasFileNumberMacro(cfg.szHistBaseFileName));
    // An out-of-range action shows as "Ask what to do" (0).
    exist_->setCurrentIndex(cfg.dwFileExistAction >= 0 && cfg.dwFileExistAction <= 2 ? cfg.dwFileExistAction : 0);
    // An out-of-range prompt mode shows as "These settings" (1).
    mode_[cfg.CurPopupDialog >= 0 && cfg.CurPopupDialog <= 2 ? cfg.CurPopupDialog : 1]->setChecked(true);
    // Macros go at the end of the text until the cursor moves.
    caret_ = int(name_->currentText().size());
  }

  void browse() {
    const QString current = folder_->currentText();
    // The dialog opens in the typed folder when it exists, else in the process's current folder.
    const QString start = QFileInfo(current).isDir() ? current : QDir::currentPath();
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Choose the output folder"), start);
    // A cancelled dialog returns an empty string and leaves the folder as it was.
    if (!dir.isEmpty()) folder_->setEditText(dir);
  }

  QComboBox *folder_, *name_, *exist_;
  QPushButton* browse_;
  QToolButton* macros_;
  QSpinBox* index_;
  QRadioButton* mode_[3];
  QLabel *preview_, *hint_;
  QString lastPreview_;
  int caret_ = 0;
  bool regexInserted_ = false;
};

}  // namespace

SheetPage* MakeSavePage(SheetRecord& rec, QWidget* parent) { return new SavePage(rec, parent); }
