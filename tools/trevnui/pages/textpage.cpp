// The Text Extraction sub-page: the document's text written to a text file.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pagetools.h"
#include "sheet.h"

namespace {

// Edits the text-extraction fields of rec_.cfg: init copies them into the controls, apply copies
// the controls back and saves the text section, and enable keeps every control greyed while
// extraction is off.
class TextPage : public SubPage {
 public:
  TextPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    enable_ = new QCheckBox(tr("&Extract the text of documents into a text file"), this);
    enable_->setObjectName("1066");
    suppress_ = new QCheckBox(tr("Write only the te&xt, no image files"), this);
    suppress_->setObjectName("1068");
    file_ = new QLineEdit(this);
    file_->setObjectName("1064");
    file_->setMaxLength(255);
    file_->setPlaceholderText(tr("empty: the image file's name with .txt"));
    auto* fileLabel = new QLabel(tr("Text &file:"), this);
    fileLabel->setBuddy(file_);
    browse_ = new QPushButton(tr("&Browse..."), this);
    browse_->setObjectName("1065");
    append_ = new QCheckBox(tr("A&ppend to an existing file"), this);
    append_->setObjectName("1059");
    encoding_ = new QComboBox(this);
    // The combo index is stored as dwTextEncoding, so item 0 is the system code page, the one
    // encoding with no byte-order mark.
    encoding_->setObjectName("1072");
    // the values of text.ini encoding, in order
    encoding_->addItems({tr("ANSI (system code page)"), tr("UTF-16, little-endian"), tr("UTF-16, big-endian"),
                         tr("UTF-8")});
    auto* encodingLabel = new QLabel(tr("E&ncoding:"), this);
    encodingLabel->setBuddy(encoding_);
    bom_ = new QCheckBox(tr("Begin the file with a byte-order &mark"), this);
    bom_->setObjectName("1071");
    lineBreaks_ = new QComboBox(this);
    lineBreaks_->setObjectName("1073");
    // the values of text.ini linebreaks, in order
    lineBreaks_->addItems({tr("CR LF"), tr("LF"), tr("None: a page is one line")});
    auto* breaksLabel = new QLabel(tr("&Line breaks:"), this);
    breaksLabel->setBuddy(lineBreaks_);
    formFeed_ = new QCheckBox(tr("Add a f&orm feed after each page"), this);
    formFeed_->setObjectName("1060");

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse_);
    auto* form = new QFormLayout;
    form->addRow(fileLabel, fileRow);
    form->addRow(QString(), append_);
    form->addRow(encodingLabel, encoding_);
    form->addRow(QString(), bom_);
    form->addRow(breaksLabel, lineBreaks_);
    form->addRow(QString(), formFeed_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(enable_);
    layout->addWidget(suppress_);
    layout->addLayout(form);
    layout->addStretch(1);
    // Kept so that enable greys the row labels together with their fields.
    labels_ = {fileLabel, encodingLabel, breaksLabel};

    // Changing the encoding reruns enable as well, since whether the byte-order mark can be chosen
    // depends on it.
    connect(enable_, &QCheckBox::toggled, this, [this] { enable(); });
    connect(encoding_, &QComboBox::currentIndexChanged, this, [this] { enable(); });
    connect(browse_, &QPushButton::clicked, this, [this] { choose(); });
  }

  void init() override {
    const PrinterConfig& c = rec_.cfg;
    enable_->setChecked(c.bTextFileEnable != 0);
    suppress_->setChecked(c.bSuppressImageFiles != 0);
    file_->setText(Q(c.szTextFileName));
    append_->setChecked(c.bTextFileAppending != 0);
    // Stored values out of range show as UTF-8 here and as CR LF for line breaks; e.g. a stored
    // encoding of 7 shows index 3.
    encoding_->setCurrentIndex(int(c.dwTextEncoding < 4 ? c.dwTextEncoding : 3));
    bom_->setChecked(c.bTextFilePrefixBOM != 0);
    lineBreaks_->setCurrentIndex(int(c.dwLineBreaks < 3 ? c.dwLineBreaks : 0));
    formFeed_->setChecked(c.bAddFormFeed != 0);
    // Runs after every value is set so that the enabled states match what was loaded.
    enable();
  }

  void apply() override {
    PrinterConfig& c = rec_.cfg;
    c.bTextFileEnable = enable_->isChecked() ? 1 : 0;
    c.bSuppressImageFiles = suppress_->isChecked() ? 1 : 0;
    SetField(c.szTextFileName, file_->text());
    c.bTextFileAppending = append_->isChecked() ? 1 : 0;
    c.dwTextEncoding = uint32_t(encoding_->currentIndex());
    // the mark is kept as it was for the system code page, which has none
    if (c.dwTextEncoding != 0) c.bTextFilePrefixBOM = bom_->isChecked() ? 1 : 0;
    c.dwLineBreaks = uint32_t(lineBreaks_->currentIndex());
    c.bAddFormFeed = formFeed_->isChecked() ? 1 : 0;
    // Unlike the settings page, which saves only its general section, this saves the text section
    // itself.
    cfg_SaveFile(rec_.printer(), &c, CFG_TEXT);
  }

 private:
  // Every control follows the main checkbox, and the byte-order mark also needs an encoding other
  // than the system code page; choosing index 0 unchecks it, so it shows unchecked on a later
  // switch to a Unicode encoding.
  void enable() {
    const bool on = enable_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{suppress_, file_, browse_, append_, encoding_, lineBreaks_,
                                                      formFeed_})
      w->setEnabled(on);
    for (QLabel* l : labels_) l->setEnabled(on);
    const bool bom = on && encoding_->currentIndex() != 0;
    bom_->setEnabled(bom);
    if (encoding_->currentIndex() == 0) bom_->setChecked(false);
  }

  void choose() {
    // The dialog opens in the configuration's history folder and lists every file.
    QFileDialog dlg(this, tr("Choose a text file"), Q(rec_.cfg.szHistFolder), tr("All (*)"));
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setDefaultSuffix("txt");
    const QString current = file_->text();
    // The current name is preselected, with .txt added when it has no suffix; e.g. "out" is shown
    // as "out.txt".
    if (!current.isEmpty()) dlg.selectFile(QFileInfo(current).suffix().isEmpty() ? current + ".txt" : current);
    // Cancelling, or an accept with no file, leaves the field as it was.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString chosen = dlg.selectedFiles().first();
    // A chosen name without a suffix gets .txt, e.g. /tmp/log becomes /tmp/log.txt.
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += ".txt";
    file_->setText(chosen);
  }

  QCheckBox *enable_, *suppress_, *append_, *bom_, *formFeed_;
  QLineEdit* file_;
  QPushButton* browse_;
  QComboBox *encoding_, *lineBreaks_;
  std::vector<QLabel*> labels_;
};

}  // namespace

SubPage* MakeTextSubPage(SheetRecord& rec, QWidget* parent) { return new TextPage(rec, parent); }
