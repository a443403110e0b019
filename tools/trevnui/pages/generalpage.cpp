// The General sub-page: the status window, the sentinel file with its template, and packing
// a job's files into one archive.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "delivery/sentinel.h"
#include "pagetools.h"
#include "platform/fs.h"
#include "sheet.h"

namespace {

// History file name that FillHistory and RememberHistory use, together with the printer's name,
// for the past entries of the sentinel-file combo box.
constexpr const char16_t* kSentinelHistory = u"histdb_sentinelfile.ini";

class GeneralPage : public SubPage {
 public:
  GeneralPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    hideStatus_ = new QCheckBox(tr("Hi&de the status window while printing"), this);
    hideStatus_->setObjectName("1017");
    opacity_ = new QSpinBox(this);
    opacity_->setObjectName("1160");
    // Opacity is limited to 30 to 100 percent, so the uint8_t cast in apply() always gets a value
    // that fits.
    opacity_->setRange(30, 100);
    opacity_->setSuffix(" %");
    auto* opacityLabel = new QLabel(tr("Status window &opacity:"), this);
    opacityLabel->setBuddy(opacity_);

    sentinel_ = new QCheckBox(tr("Write a sentinel file &when a job ends"), this);
    sentinel_->setObjectName("1039");
    sentinelFile_ = MakeHistoryCombo("1235", this);
    auto* fileLabel = new QLabel(tr("Sentinel &file:"), this);
    fileLabel->setBuddy(sentinelFile_);
    template_ = new QPlainTextEdit(this);
    template_->setObjectName("1236");
    template_->setTabChangesFocus(true);
    template_->setMinimumSize(200, 90);
    template_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* templateLabel = new QLabel(tr("Sentinel te&mplate (empty: an empty file):"), this);
    templateLabel->setBuddy(template_);

    zip_ = new QCheckBox(tr("&Pack the files of a job into one ZIP archive"), this);
    zip_->setObjectName("1040");

    auto* status = new QFormLayout;
    // FieldsStayAtSizeHint keeps the spin box at its natural width instead of stretching it across
    // the page.
    status->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    status->addRow(opacityLabel, opacity_);
    auto* sentinelRow = new QFormLayout;
    sentinelRow->addRow(fileLabel, sentinelFile_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hideStatus_);
    layout->addLayout(status);
    layout->addSpacing(8);
    layout->addWidget(sentinel_);
    layout->addLayout(sentinelRow);
    layout->addWidget(templateLabel);
    // Stretch factor 1 gives the template editor all the spare height of the page.
    layout->addWidget(template_, 1);
    layout->addSpacing(8);
    layout->addWidget(zip_);

    // Both check boxes call enable(). init() also calls it directly, because setChecked emits
    // toggled only when the state actually changes.
    connect(hideStatus_, &QCheckBox::toggled, this, [this] { enable(); });
    connect(sentinel_, &QCheckBox::toggled, this, [this] { enable(); });
  }

  void init() override {
    const PrinterConfig& c = rec_.cfg;
    hideStatus_->setChecked(c.bHideStatusDialog != 0);
    opacity_->setValue(c.nStatusOpacity);
    sentinel_->setChecked(c.bSentinel != 0);
    FillHistory(sentinelFile_, rec_.printer(), kSentinelHistory, Q(c.szSentinelFile));
    zip_->setChecked(c.bzip != 0);
    // the template as the file holds it; it is written back in the same encoding
    Template tpl;
    // If loading fails, encoding_, crlf_ and loaded_ keep their earlier values. On a first init
    // these are ANSI, CR LF and empty, so the editor starts empty.
    if (tpl_Load(tpl_Path(rec_.printer()), &tpl)) {
      encoding_ = tpl.encoding;
      // Any CR LF in the file sets crlf_. saveTemplate then turns every LF the editor returns back
      // into CR LF.
      crlf_ = tpl.strText.find(u"\r\n") != std::u16string::npos;
      loaded_ = QString::fromStdU16String(tpl.strText);
      // The text is normalised to LF so that loaded_ compares equal to what QPlainTextEdit
      // returns, and an unedited template is not rewritten.
      loaded_.replace("\r\n", "\n");
    }
    template_->setPlainText(loaded_);
    enable();
  }

  void apply() override {
    PrinterConfig& c = rec_.cfg;
    c.bHideStatusDialog = hideStatus_->isChecked() ? 1 : 0;
    c.nStatusOpacity = uint8_t(opacity_->value());
    c.bSentinel = sentinel_->isChecked() ? 1 : 0;
    // Trimmed so that spaces typed around the path in the combo box are not stored.
    SetField(c.szSentinelFile, sentinelFile_->currentText().trimmed());
    c.bzip = zip_->isChecked() ? 1 : 0;
    RememberHistory(sentinelFile_, rec_.printer(), kSentinelHistory);
    // The template is a separate file from the configuration; saveTemplate returns early when the
    // text is unchanged, before cfg_SaveFile writes the general settings.
    saveTemplate();
    cfg_SaveFile(rec_.printer(), &c, CFG_GENERAL);
  }

 private:
  // Opacity matters only while the status window is shown; the file and template matter only when
  // a sentinel file is written.
  void enable() {
    opacity_->setEnabled(!hideStatus_->isChecked());
    sentinelFile_->setEnabled(sentinel_->isChecked());
    template_->setEnabled(sentinel_->isChecked());
  }

  // A changed template is written anew in the encoding it had (with its byte-order mark, the
  // system's code page when it had none); an emptied one is deleted.
  void saveTemplate() {
    const QString text = template_->toPlainText();
    // Comparing against the text as loaded (with LF endings) skips the write when nothing was
    // edited, so an untouched file keeps its bytes and encoding.
    if (text == loaded_) return;
    const std::u16string path = tpl_Path(rec_.printer());
    // With no template path nothing is written or deleted, and loaded_ stays as it was, so the
    // next apply tries again.
    if (path.empty()) return;
    if (text.isEmpty()) {
      fs_DeleteFile(path);
    } else {
      QString stored = text;
      if (crlf_) stored.replace("\n", "\r\n");
      const std::string bytes = tpl_Encode(U(stored), encoding_);
      fs_WriteFileAtomic(path, bytes.data(), bytes.size());
    }
    // Updating loaded_ makes a second apply without edits do nothing, and lets the text be saved
    // again after later edits.
    loaded_ = text;
  }

  QCheckBox *hideStatus_, *sentinel_, *zip_;
  QSpinBox* opacity_;
  QComboBox* sentinelFile_;
  QPlainTextEdit* template_;
  // Encoding used when no template was loaded. It is combined with crlf_ defaulting to true, so a
  // new template is written in the system code page with CR LF endings.
  TplEncoding encoding_ = TPL_ANSI;
  bool crlf_ = true;  // a new template's lines end with CR LF
  QString loaded_;
};

}  // namespace

SubPage* MakeGeneralSubPage(SheetRecord& rec, QWidget* parent) { return new GeneralPage(rec, parent); }
