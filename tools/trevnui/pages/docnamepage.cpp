// The Document Name sub-page: how the document name is rewritten before it enters the file
// names (docuname.ini), with the rewritten name of a sample shown at once.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common/str.h"
#include "output/docname.h"
#include "settings/history.h"
#include "sheet.h"

namespace {

// This is the filter's history file, kept per printer by hist_BuildList and hist_Remember.
constexpr const char16_t* kHistory = u"histdb_docuname.ini";

// Searches the base file name for the macro without regard to case.
bool BaseHas(const PrinterConfig& cfg, std::u16string_view macro) {
  return str_FindNoCase(cfg.szHistBaseFileName, macro) != std::u16string_view::npos;
}

// What the filter is used for, by the base file name's macros.
enum class DocNameMode { Text, Name, None };

// The regex macro is tested first, so it decides the mode even when a plain name macro is also
// present. For example, "[%DocName]-[%RegexDocName]" gives Text. A base name with none of the
// macros gives None.
DocNameMode ModeOf(const PrinterConfig& cfg) {
  if (BaseHas(cfg, u"[%RegexDocName]")) return DocNameMode::Text;
  for (const char16_t* m : {u"[%DocName]", u"[%LDocName]", u"[%UDocName]", u"[%BDocName]", u"[%WDocName]", u"[%FDocName]"})
    if (BaseHas(cfg, m)) return DocNameMode::Name;
  return DocNameMode::None;
}

// Edits the document-name rewrite settings. Unlike apply(), the handlers write each change into
// rec_.cfg at once, so that showPreview(), which reads only rec_.cfg, always shows the on-screen
// state.
class DocNameSubPage : public SubPage {
 public:
  DocNameSubPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    removePath_ = new QCheckBox(tr("Use only the last part of a name with a &path"), this);
    removePath_->setObjectName("1155");
    rewrite_ = new QCheckBox(tr("&Rewrite the document name with the filter"), this);
    rewrite_->setObjectName("1154");
    filter_ = new QComboBox(this);
    filter_->setObjectName("1156");
    filter_->setEditable(true);
    // Typed text is never added to the list. The history grows only through hist_Remember in
    // apply().
    filter_->setInsertPolicy(QComboBox::NoInsert);
    filter_->setMinimumWidth(260);
    auto* filterLabel = new QLabel(tr("&Filter:"), this);
    filterLabel->setBuddy(filter_);
    fault_ = new QLabel(this);
    fault_->setObjectName("patternError");
    fault_->setWordWrap(true);
    fault_->setStyleSheet("color: #b00000");
    explain_ = new QLabel(this);
    explain_->setObjectName("1157");
    explain_->setWordWrap(true);
    sample_ = new QLineEdit(this);
    sample_->setObjectName("sampleName");
    auto* sampleLabel = new QLabel(tr("&Sample name:"), this);
    sampleLabel->setBuddy(sample_);
    preview_ = new QLabel(this);
    preview_->setObjectName("1159");
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview_->setFrameShape(QFrame::StyledPanel);
    preview_->setMinimumHeight(24);
    auto* previewLabel = new QLabel(tr("Becomes:"), this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(removePath_, 0, 0, 1, 2);
    grid->addWidget(rewrite_, 1, 0, 1, 2);
    grid->addWidget(filterLabel, 2, 0);
    grid->addWidget(filter_, 2, 1);
    grid->addWidget(fault_, 3, 1);
    grid->addWidget(explain_, 4, 0, 1, 2);
    grid->addWidget(sampleLabel, 5, 0);
    grid->addWidget(sample_, 5, 1);
    grid->addWidget(previewLabel, 6, 0);
    grid->addWidget(preview_, 6, 1);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(1, 1);

    // The flag goes into the record before setMode() runs, because setMode() reads the checkbox to
    // enable the filter and the preview reads the flag.
    connect(rewrite_, &QCheckBox::toggled, this, [this](bool on) {
      rec_.cfg.bRemoveUnwantedString = on ? 1 : 0;
      setMode();
      showPreview();
    });
    connect(removePath_, &QCheckBox::toggled, this, [this](bool on) {
      rec_.cfg.bRemovePath = on ? 1 : 0;
      showPreview();
    });
    // The trimmed text is copied into the record on every keystroke. setMode() runs only when the
    // leading "/" appears or disappears, which is the only thing that swaps the explanation text.
    connect(filter_, &QComboBox::editTextChanged, this, [this](const QString& text) {
      const QString f = text.trimmed();
      str_Copy(rec_.cfg.szDocNameFilters, TEXT_MAX, f.toStdU16String());
      const bool regex = f.startsWith('/');
      if (regex != regex_) {
        regex_ = regex;
        setMode();
      }
      showPreview();
    });
    connect(sample_, &QLineEdit::textChanged, this, [this] { showPreview(); });
  }

  // Fills the page from the record (also when the sheet comes back to it: the Save page may
  // have changed the base file name).
  void init() override {
    PrinterConfig& cfg = rec_.cfg;
    // The stored filter is trimmed in place, so the record and the combo agree from the start.
    str_Trim(cfg.szDocNameFilters);
    const QString filter = QString::fromStdU16String(cfg.szDocNameFilters);
    regex_ = filter.startsWith('/');
    // Text mode forces the name to come from the filter: the path option is shown unchecked and
    // the rewrite option checked, whatever the record holds.
    const bool text = ModeOf(cfg) == DocNameMode::Text;
    {
      // The blockers keep the handlers from writing while the controls are filled. Without them,
      // the Text-mode forcing above would set bRemoveUnwantedString in the record, and clear()
      // would empty szDocNameFilters.
      const QSignalBlocker b1(removePath_), b2(rewrite_), b3(filter_);
      removePath_->setChecked(cfg.bRemovePath && !text);
      rewrite_->setChecked(cfg.bRemoveUnwantedString || text);
      filter_->clear();
      for (const std::u16string& v : hist_BuildList(rec_.printer(), kHistory, filter.toStdU16String()))
        filter_->addItem(QString::fromStdU16String(v));
      // The edit text is set after the index, so the field shows exactly the stored filter even
      // when the first history entry differs.
      filter_->setCurrentIndex(0);
      filter_->setEditText(filter);
    }
    // The sample is filled only while it is empty, so a name typed by the user survives refresh().
    // Otherwise it is taken from the job's source document name, or from a built-in example path.
    if (sample_->text().isEmpty()) {
      const QString job = QString::fromStdU16String(rec_.sheet.strSrcDocName);
      sample_->setText(job.isEmpty() ? QStringLiteral("/home/anna/Documents/Editor - Quarterly report.txt") : job);
    }
    showPreview();
    // setMode() runs last, after regex_ and the checkboxes hold their final values.
    setMode();
  }
  // A refresh rebuilds everything from the record, since the mode depends on the base file name
  // that another page can change.
  void refresh() override { init(); }

  void apply() override {
    PrinterConfig& cfg = rec_.cfg;
    // The checkboxes are read again here, because init() set them with signals blocked. A forced
    // Text-mode state, such as the path option cleared, reaches the record only at this point.
    cfg.bRemovePath = removePath_->isChecked() ? 1 : 0;
    cfg.bRemoveUnwantedString = rewrite_->isChecked() ? 1 : 0;
    const std::u16string filter = filter_->currentText().trimmed().toStdU16String();
    str_Copy(cfg.szDocNameFilters, TEXT_MAX, filter);
    // The trimmed filter is added to the history before the configuration is written with the
    // CFG_DOCUNAME selector.
    hist_Remember(rec_.printer(), kHistory, filter);
    cfg_SaveFile(rec_.printer(), &cfg, CFG_DOCUNAME);
  }

 private:
  // Text mode locks both checkboxes at their forced values and leaves only the filter editable.
  // Name mode enables the filter only while rewriting is checked. None disables all three and
  // leaves the label and the explanation as they were.
  void setMode() {
    switch (ModeOf(rec_.cfg)) {
      case DocNameMode::Text:
        rewrite_->setText(tr("&Take the name from the document's text ([%RegexDocName])"));
        explain_->setText(regexText());
        removePath_->setEnabled(false);
        rewrite_->setEnabled(false);
        filter_->setEnabled(true);
        break;
      case DocNameMode::Name:
        rewrite_->setText(tr("&Rewrite the document name with the filter"));
        explain_->setText(regex_ ? regexText()
                                 : tr("Strings cut out of the name, separated by \";\" (blanks between double "
                                      "quotes are kept). A filter /pattern/format/ is a regular expression."));
        removePath_->setEnabled(true);
        rewrite_->setEnabled(true);
        filter_->setEnabled(rewrite_->isChecked());
        break;
      case DocNameMode::None:
        removePath_->setEnabled(false);
        rewrite_->setEnabled(false);
        filter_->setEnabled(false);
        break;
    }
  }

  QString regexText() const {
    return tr("A regular expression /pattern/format/ (or /pattern/format/g for the last match): the name is "
              "made from the format, in which [%1], [%2], ... stand for the groups of the match and [%0] for "
              "the whole match; without a format, the match itself is the name.");
  }

  // The sample rewritten as a job would rewrite it, and the engine's message for a pattern
  // that does not compile.
  void showPreview() {
    // The rewrite works on fixed-size buffers of TEXT_MAX units: the sample is copied into one and
    // the result is read from another.
    char16_t out[TEXT_MAX];
    const std::u16string sample = sample_->text().toStdU16String();
    Text260 source;
    str_Copy(source, TEXT_MAX, sample);
    docname_Rewrite(&rec_.cfg, source, out);
    preview_->setText(QString::fromStdU16String(out));
    std::u16string fault;
    // The pattern is checked against the current record on every preview. The error line is shown
    // only while the check fails, with the message the check returns.
    if (docname_CheckPattern(&rec_.cfg, &fault)) {
      fault_->clear();
      fault_->hide();
    } else {
      fault_->setText(tr("The pattern does not compile: %1").arg(QString::fromStdU16String(fault)));
      fault_->show();
    }
  }

  QCheckBox* removePath_;
  QCheckBox* rewrite_;
  QComboBox* filter_;
  QLabel* fault_;
  QLabel* explain_;
  QLineEdit* sample_;
  QLabel* preview_;
  bool regex_ = false;  // the filter begins with "/"
};

}  // namespace

SubPage* MakeDocNameSubPage(SheetRecord& rec, QWidget* parent) { return new DocNameSubPage(rec, parent); }
