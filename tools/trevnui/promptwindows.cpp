/*
 * Builds the two prompts that an incoming UiMessage opens: a Save As file dialog, and a question
 * for a page whose target file already exists. Each dialog reads its inputs from fixed text and
 * integer positions of the opening message, and after exec its answer packs the outcome into a
 * reply message of a matching kind. The Save As dialog keeps its own SheetRecord, which
 * ui_FillSheetRecord fills from the message. Choosing a file type or accepting the settings sheet
 * updates that record and the summary line beside the file list. Both dialogs stay on top and open
 * centred on the primary screen.
 */
#include "promptwindows.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/str.h"
#include "ui/savedlg.h"

namespace {

void CentreOnScreen(QWidget* w) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size is settled first so that the centring uses the final rectangle; without a primary
    // screen the widget is left where it is.
    w->adjustSize();
    w->move(screen->availableGeometry().center() - w->rect().center());
  }
}

}  // namespace

// Texts 0 to 2 carry the printer, document and form names. Integers 0 to 3 carry the X and Y
// resolutions, colour support and the text-only flag. load runs last, after every field has been
// set.
void ui_FillSheetRecord(const UiMessage& m, SheetRecord* rec) {
  str_Copy(rec->sheet.strPrinterName, m.Text(0).c_str());
  str_Copy(rec->sheet.strSrcDocName, m.Text(1).c_str());
  str_Copy(rec->sheet.strFormName, m.Text(2).c_str());
  rec->sheet.dwXDpi = m.Int(0);
  rec->sheet.dwYDpi = m.Int(1);
  rec->sheet.bCanSupportColor = uint32_t(m.Int(2));
  rec->textOnlyJob = m.Int(3) != 0;
  rec->load();
}

SaveAsDialog::SaveAsDialog(const UiMessage& open, QWidget* parent) : QFileDialog(parent) {
  ui_FillSheetRecord(open, &rec_);
  setObjectName("saveas");
  // the dialog of the toolkit itself, so that it carries the extra controls (and tests can
  // reach its fields)
  setOption(QFileDialog::DontUseNativeDialog);
  // This dialog does not ask about replacing an existing file.
  setOption(QFileDialog::DontConfirmOverwrite);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setWindowTitle(tr("Save As") + " - " + QString::fromStdU16String(rec_.printer()));
  // Texts from position 6 on are the file type filters. Integer 4 picks one of them counting from
  // 1, so with two filters a value of 2 selects the second, and 0 or 3 leaves the dialog's
  // default.
  for (size_t i = 6; i < open.texts.size(); ++i) types_ << QString::fromStdU16String(open.texts[i]);
  setNameFilters(types_);
  type_ = open.Int(4);
  if (type_ >= 1 && type_ <= types_.size()) selectNameFilter(types_[type_ - 1]);
  setDirectory(QString::fromStdU16String(open.Text(3)));
  selectFile(QString::fromStdU16String(open.Text(4)));

  summary_ = new QLabel(QString::fromStdU16String(open.Text(5)), this);
  summary_->setObjectName("1150");
  auto* settings = new QPushButton(tr("Se&ttings..."), this);
  settings->setObjectName("1148");
  connect(settings, &QPushButton::clicked, this, &SaveAsDialog::openSettings);
  // The summary spans every column but the last in a new bottom row, and the settings button takes
  // the last column. If the layout is not a grid, neither control is placed in a layout.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    const int row = grid->rowCount();
    grid->addWidget(summary_, row, 0, 1, grid->columnCount() - 1);
    grid->addWidget(settings, row, grid->columnCount() - 1);
  }
  // The file name field and the buttons get fixed object names; the accepting button is "IDOK"
  // whether the box labels it Save or Open.
  if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) edit->setObjectName("1152");
  if (auto* box = findChild<QDialogButtonBox*>("buttonBox")) {
    if (QPushButton* ok = box->button(QDialogButtonBox::Save)) ok->setObjectName("IDOK");
    if (QPushButton* ok = box->button(QDialogButtonBox::Open)) ok->setObjectName("IDOK");
    if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) cancel->setObjectName("IDCANCEL");
  }
  connect(this, &QFileDialog::filterSelected, this, &SaveAsDialog::typeChosen);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  CentreOnScreen(this);
}

QString SaveAsDialog::summary() const { return summary_->text(); }

void SaveAsDialog::typeChosen(const QString& filter) {
  // indexOf gives -1 for an unknown filter, so type_ becomes 0. The format is counted from 0, so
  // type 1 stores FileFormat 0.
  type_ = int(types_.indexOf(filter)) + 1;
  // A text-only job keeps its format, though the summary is still redrawn.
  if (!rec_.textOnlyJob && type_ >= 1) rec_.cfg.FileFormat = type_ - 1;
  summary_->setText(QString::fromStdU16String(savedlg_Summary(&rec_.sheet, &rec_.cfg, rec_.textOnlyJob)));
}

void SaveAsDialog::openSettings() {
  // This is cleared before the sheet opens, so an earlier cancel does not carry over.
  rec_.cancelled = false;
  SettingsSheet sheet(rec_, this);
  sheet.exec();
  if (!sheet.accepted()) return;
  // Once the settings sheet has been accepted, the reply reports it, even if a later sheet is
  // cancelled.
  sheetAccepted_ = true;
  // load rereads the record, so the format picked through the file type is saved first and, for
  // jobs that are not text-only, put back afterwards.
  const int32_t format = rec_.cfg.FileFormat;
  rec_.load();
  if (!rec_.textOnlyJob) rec_.cfg.FileFormat = format;
  summary_->setText(QString::fromStdU16String(savedlg_Summary(&rec_.sheet, &rec_.cfg, rec_.textOnlyJob)));
}

UiMessage SaveAsDialog::answer() const {
  const QStringList files = selectedFiles();
  const bool ok = result() == QDialog::Accepted && !files.isEmpty();
  // The integers are success, the 1-based type and whether the settings sheet was accepted. The
  // text is the first selected path, or empty when the dialog was cancelled or no file was chosen.
  return {UIM_SAVEAS_DONE, {ok ? 1 : 0, type_, sheetAccepted_ ? 1 : 0}, {ok ? files[0].toStdU16String() : u""}};
}

// Texts 0 to 4 give the title name, the shown file name, the folder, the proposed new name and the
// extension. Integer 0 preselects skip (0), overwrite (1) or new name (2); any other value falls
// back to new name.
FileExistDialog::FileExistDialog(const UiMessage& open, QWidget* parent) : QDialog(parent) {
  setObjectName("fileexist");
  setWindowTitle(tr("The file exists") + " - " + QString::fromStdU16String(open.Text(0)));
  folder_ = QString::fromStdU16String(open.Text(2));
  extension_ = QString::fromStdU16String(open.Text(4));
  auto* message = new QLabel(tr("The file %1 exists already. What shall be done with this page?")
                                 .arg(QString::fromStdU16String(open.Text(1))),
                             this);
  message->setObjectName("message");
  message->setWordWrap(true);
  const char* names[] = {"skip", "overwrite", "newname"};
  const char* texts[] = {QT_TR_NOOP("&Skip it"), QT_TR_NOOP("&Overwrite the file"), QT_TR_NOOP("Save it under a &new name:")};
  for (int i = 0; i < 3; ++i) {
    choices_[i] = new QRadioButton(tr(texts[i]), this);
    choices_[i]->setObjectName(names[i]);
    // toggled fires for the button turned off as well as the one turned on, so update runs twice
    // per change; each run recomputes the whole state.
    connect(choices_[i], &QRadioButton::toggled, this, &FileExistDialog::update);
  }
  name_ = new QLineEdit(QString::fromStdU16String(open.Text(3)), this);
  name_->setObjectName("name");
  name_->setMinimumWidth(300);
  connect(name_, &QLineEdit::textChanged, this, &FileExistDialog::update);
  status_ = new QLabel(this);
  status_->setObjectName("status");
  forJob_ = new QCheckBox(tr("&Apply to the rest of the job"), this);
  forJob_->setObjectName("forjob");
  default_ = new QCheckBox(tr("&Make this the default"), this);
  default_->setObjectName("default");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("IDOK");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message);
  for (QRadioButton* b : choices_) layout->addWidget(b);
  layout->addWidget(name_);
  layout->addWidget(status_);
  layout->addWidget(forJob_);
  layout->addWidget(default_);
  layout->addWidget(buttons);
  const int pre = open.Int(0);
  choices_[pre >= 0 && pre <= 2 ? pre : 2]->setChecked(true);
  update();
  setWindowFlag(Qt::WindowStaysOnTopHint);
  CentreOnScreen(this);
}

int FileExistDialog::choice() const {
  for (int i = 0; i < 3; ++i)
    if (choices_[i]->isChecked()) return i;
  // Reached only while no button is checked, which is then read as a new name.
  return 2;
}

void FileExistDialog::update() {
  const int c = choice();
  name_->setEnabled(c == 2);
  default_->setVisible(c != 0);
  // fexist_NewPath builds the path from the folder, the name field and the extension, and this
  // runs on every change. OK stays disabled while that path is an existing file.
  const QString path = QString::fromStdU16String(
      fexist_NewPath(folder_.toStdU16String(), name_->text().toStdU16String(), extension_.toStdU16String()));
  const bool exists = QFileInfo(path).isFile();
  status_->setText(exists ? tr("%1 exists as well.").arg(QFileInfo(path).fileName()) : QString());
  ok_->setEnabled(!exists);
}

UiMessage FileExistDialog::answer() const {
  const int c = choice();
  // The default flag is sent only for overwrite or a new name, since its hidden box could still be
  // checked under skip. The name field's text is sent with every choice.
  return {UIM_FILEEXIST_DONE, {c, forJob_->isChecked() ? 1 : 0, c != 0 && default_->isChecked() ? 1 : 0}, {name_->text().toStdU16String()}};
}
