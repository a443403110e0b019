/*
 * Builds the printer settings sheet, the stack that hosts sub-pages inside a page, and the lookup
 * from help topics to help files. SettingsSheet shows each numbered page that dwHideUiFlags does
 * not hide and whose maker succeeds, then any extra pages, and records the last numbered page
 * viewed in nStartDlgIndex. On OK every page applies and is then released; on Cancel the record is
 * marked cancelled and the pages are released without applying. SubPageStack makes a sub-page on
 * first create or select, initialises it only when first selected, and applies only the
 * initialised ones. All pages share the one SheetRecord by reference, so it must outlive the
 * sheet.
 */
#include "sheet.h"

#include <algorithm>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/proc.h"

// Loads by the printer name already held in sheet, so that name must be filled before calling.
void SheetRecord::load() { cfg_LoadAll(sheet.strPrinterName, &cfg, &sheet); }

// Widget 0 of the stack is the blank page; pages_ and initialised_ run parallel to table_, one
// slot per entry, null and false until the sub-page is made and first shown.
SubPageStack::SubPageStack(SheetRecord& rec, std::vector<SubPageEntry> table, QWidget* parent)
    : QStackedWidget(parent), rec_(rec), table_(std::move(table)), pages_(table_.size(), nullptr),
      initialised_(table_.size(), false) {
  // an empty page while none is selected
  addWidget(new QWidget(this));
}

// Out-of-range indexes, kNone among them, give null. A sub-page is made once, named by its
// template number, added to the stack and cached, and later calls return the same widget.
SubPage* SubPageStack::create(int index) {
  if (index < 0 || size_t(index) >= table_.size()) return nullptr;
  if (!pages_[size_t(index)]) {
    SubPage* p = table_[size_t(index)].make(rec_, this);
    p->setObjectName(QString::number(table_[size_t(index)].templateId));
    addWidget(p);
    pages_[size_t(index)] = p;
  }
  return pages_[size_t(index)];
}

// Unlike create, this never makes a page: it gives null for an index out of range or a sub-page
// not made yet.
SubPage* SubPageStack::page(int index) const {
  return index >= 0 && size_t(index) < pages_.size() ? pages_[size_t(index)] : nullptr;
}

void SubPageStack::createAll() {
  for (size_t i = 0; i < table_.size(); ++i) create(int(i));
}

// select(kNone) gets null from create and leaves the current page as it was. init runs before the
// first refresh, once per sub-page for the stack's life; releaseAll does not reset initialised_,
// so a reselected page is only refreshed.
void SubPageStack::select(int index) {
  if (index == current_) return;
  SubPage* p = create(index);
  if (!p) return;
  current_ = index;
  setCurrentWidget(p);
  if (!initialised_[size_t(index)]) {
    initialised_[size_t(index)] = true;
    p->init();
  }
  p->refresh();
}

void SubPageStack::refreshCurrent() {
  if (SubPage* p = page(current_)) p->refresh();
}

// Sub-pages made by createAll but never selected are skipped, so controls that init never filled
// are not stored.
void SubPageStack::applyAll() {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] && initialised_[i]) pages_[i]->apply();
}

// Every made sub-page is released, initialised or not; with current_ back at kNone, selecting any
// index afterwards, even the last one, goes through.
void SubPageStack::releaseAll() {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i]) pages_[i]->release();
  current_ = kNone;
}

// Linear search; a topic not in the table gives an empty string, which help_ShowTopic replaces
// with index.htm.
QString help_TopicFile(int topic) {
  static const std::pair<int, const char*> kTopics[] = {
      {20000, "save.htm"},      {20010, "tiff.htm"},         {20020, "about.htm"},
      {20030, "app.htm"},       {20040, "text.htm"},         {20050, "misc.htm"},
      {20060, "imgproc.htm"},   {20070, "custpaper.htm"},    {20072, "docuname.htm"},
      {20080, "jpeg.htm"},      {20090, "bmp.htm"},          {20200, "tiff_adv.htm"},
      {20300, "emaildlg.htm"},  {20310, "emailmxlookup.htm"}, {20320, "emailmapi.htm"},
      {20330, "emailsmtp.htm"}, {20400, "watermarkdlg.htm"}, {20410, "watermarkbmp.htm"},
      {20420, "watermarktxt.htm"}, {20500, "printerredirect.htm"}, {20510, "setup_printername.htm"},
      {20520, "setup_dpi.htm"}, {20530, "setup_paper.htm"},  {20540, "setup_color.htm"},
      {20600, "install.htm"},   {20700, "gif.htm"},          {20710, "pdf.htm"},
      {20720, "png.htm"},       {20730, "jp2.htm"},          {20750, "proginfo.htm"}};
  for (const auto& [n, file] : kTopics)
    if (n == topic) return QString::fromLatin1(file);
  return {};
}

void help_ShowTopic(QWidget* /*parent*/, int topic) {
  // the help pages lie in the installation folder's "help" folder, one per topic
  const QString dir = QString::fromStdU16String(proc_InstallDir()) + "/help/";
  const QString file = help_TopicFile(topic);
  QString path = dir + (file.isEmpty() ? QStringLiteral("index.htm") : file);
  // When the topic's file is missing, index.htm is tried; if that is absent too, nothing opens and
  // no error is shown.
  if (!QFileInfo::exists(path)) path = dir + "index.htm";
  if (QFileInfo::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

SettingsSheet::SettingsSheet(SheetRecord& rec, QWidget* parent) : QDialog(parent), rec_(rec) {
  setWindowTitle(tr("Settings") + " - " + QString::fromStdU16String(rec.printer()));
  setObjectName("sheet");
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  struct PageDef {
    int index;
    uint32_t hiddenBy;
    SheetPage* (*make)(SheetRecord&, QWidget*);
    const char* title;
    int templateId;
  };
  // About has no hide bit, so dwHideUiFlags cannot remove it, though a null from its maker still
  // leaves it out.
  const PageDef defs[] = {{SHEET_SAVE, 0x10, MakeSavePage, QT_TR_NOOP("&Save"), 106},
                          {SHEET_IMAGE, 0x20, MakeImagePage, QT_TR_NOOP("&Image"), 126},
                          {SHEET_SETTINGS, 0x40, MakeSettingsPage, QT_TR_NOOP("Se&ttings"), 112},
                          {SHEET_ABOUT, 0, MakeAboutPage, QT_TR_NOOP("&About"), 107}};
  // Because skipped pages leave no tab, a tab position can differ from its SheetPageIndex, so
  // pages_ keeps the index beside each page.
  for (const PageDef& d : defs) {
    if (rec.cfg.dwHideUiFlags & d.hiddenBy) continue;
    SheetPage* p = d.make(rec, tabs_);
    if (!p) continue;
    p->setObjectName(QString::number(d.templateId));
    tabs_->addTab(p, tr(d.title));
    pages_.push_back({d.index, p});
  }
  // Extra pages take their tab text from their own window title and the index -1, so activate
  // never stores them as the start page.
  for (SheetPage* p : MakeExtraPages(rec, tabs_)) {
    tabs_->addTab(p, p->windowTitle());
    pages_.push_back({-1, p});
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);

  // the start page is a position among the numbered pages shown
  const size_t numbered = size_t(std::count_if(pages_.begin(), pages_.end(), [](const auto& p) { return p.first >= 0; }));
  // Example: with three numbered pages shown, a stored 3 or more falls back to tab 0.
  const int start = size_t(rec.cfg.nStartDlgIndex) < numbered ? int(rec.cfg.nStartDlgIndex) : 0;
  tabs_->setCurrentIndex(start);
  connect(tabs_, &QTabWidget::currentChanged, this, &SettingsSheet::activate);
  // The signal is connected only after setCurrentIndex, so the start page's activation comes from
  // this direct call.
  activate(start);

  setWindowFlag(Qt::WindowStaysOnTopHint);
  setMinimumSize(560, 440);
  // adjustSize runs first so that rect() has the final size used for centring on the primary
  // screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    adjustSize();
    move(screen->availableGeometry().center() - rect().center());
  }
}

// Positions out of range are ignored, such as the -1 that currentChanged gives with no tab left.
void SettingsSheet::activate(int tab) {
  if (tab < 0 || size_t(tab) >= pages_.size()) return;
  const auto& [index, page] = pages_[size_t(tab)];
  if (index >= 0) rec_.cfg.nStartDlgIndex = uint8_t(index);
  page->activated();
}

// All pages apply before any is released; released_ keeps release to a single run.
void SettingsSheet::accept() {
  for (const auto& [index, page] : pages_) page->apply();
  if (!released_) {
    released_ = true;
    for (const auto& [index, page] : pages_) page->release();
  }
  QDialog::accept();
}

// Nothing is applied, and cancelled makes accepted() false whatever the dialog's result.
void SettingsSheet::reject() {
  rec_.cancelled = true;
  if (!released_) {
    released_ = true;
    for (const auto& [index, page] : pages_) page->release();
  }
  QDialog::reject();
}
