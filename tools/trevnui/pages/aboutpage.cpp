// The About page: the program's picture and name, a link to its help, and the
// program-information dialog (facts about the system and this printer, for support).
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "pagetools.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "sheet.h"

namespace {

// The bit of the settings' dwHideUiFlags that hides the program-information button; the rest of
// the page stays.
constexpr uint32_t kHideProgramInfo = 0x80;

// The program's picture: a printer with a sheet of paper that turns into an image.
QPixmap ProgramPicture(int size, qreal ratio) {
  // The pixmap is sized in device pixels (96 at ratio 2 gives 192 x 192), and the device pixel
  // ratio makes it lay out and paint in logical units, so the drawing below needs no scaling of
  // its own.
  QPixmap pix(QSize(size, size) * ratio);
  pix.setDevicePixelRatio(ratio);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything is placed on a 16-unit grid: at size 96 one unit is 6 pixels, so the sheet's
  // rectangle runs from (24, 6) to (72, 54).
  const qreal u = size / 16.0;
  p.setPen(QPen(QColor(40, 60, 90), u * 0.4));
  // the sheet coming out of the printer, with a small landscape on it
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4 * u, 1 * u, 8 * u, 8 * u));
  // The landscape's shapes have no outline; the pen is set again before the printer's body.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 160, 230));
  p.drawRect(QRectF(5 * u, 2 * u, 6 * u, 4 * u));
  p.setBrush(QColor(60, 150, 80));
  p.drawPolygon(QPolygonF({QPointF(5 * u, 6 * u), QPointF(7.5 * u, 3.5 * u), QPointF(9 * u, 5 * u),
                           QPointF(10 * u, 4.2 * u), QPointF(11 * u, 6 * u)}));
  p.setBrush(QColor(250, 210, 60));
  p.drawEllipse(QPointF(9.6 * u, 2.9 * u), 0.6 * u, 0.6 * u);
  // the printer's body
  p.setPen(QPen(QColor(40, 60, 90), u * 0.4));
  p.setBrush(QColor(70, 90, 120));
  // The body is drawn after the sheet and covers it from unit 7 down, so only the sheet's top
  // shows above the printer.
  p.drawRoundedRect(QRectF(1.5 * u, 7 * u, 13 * u, 6 * u), u, u);
  p.setBrush(QColor(230, 235, 240));
  // The tray reaches unit 14.5, past the body's lower edge at 13.
  p.drawRect(QRectF(4 * u, 11 * u, 8 * u, 3.5 * u));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 220, 120));
  p.drawEllipse(QPointF(12.5 * u, 9 * u), 0.6 * u, 0.6 * u);
  return pix;
}

// Drops trailing slashes but keeps a lone "/": "/opt/trevn/" gives "/opt/trevn", "/" stays "/".
QString Folder(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return QString::fromStdU16String(path);
}

// The program-information dialog: one row per fact that has a value.
class ProgramInfoDialog : public QDialog {
 public:
  ProgramInfoDialog(const SheetRecord& rec, QWidget* parent) : QDialog(parent) {
    setObjectName("149");
    setWindowTitle(tr("Program information"));
    list_ = new QTreeWidget(this);
    list_->setObjectName("1292");
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("Item"), tr("Value")});
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setColumnWidth(0, 180);
    list_->setColumnWidth(1, 600);
    list_->setMinimumSize(480, 200);

    // Logging counts as enabled when any one of the configured channels is on.
    LogObject log;
    log_Configure(&log);
    bool logging = false;
    for (int ch = 0; ch < LOG_CHANNELS; ++ch) logging = logging || log_IsEnabled(&log, ch);
    const std::u16string settings = cfg_GetSettingsPath(rec.printer(), u"save.ini");
    uint64_t used = 0, total = 0;
    const bool memory = proc_MemoryMB(&used, &total);
    add(tr("Operating system"), QString::fromStdU16String(proc_OsName()));
    add(tr("Version"), QString::fromStdU16String(proc_OsVersion()));
    add(tr("Installation folder"), Folder(proc_InstallDir()));
    // The settings file's path up to and including its last slash, then without that slash; a path
    // with no slash gives an empty value, and the row is left out.
    add(tr("Settings folder"), Folder(settings.substr(0, settings.rfind(u'/') + 1)));
    add(tr("Logging"), logging ? tr("Enabled") : tr("Disabled"));
    // When the memory figures cannot be read the value is empty and add leaves the row out.
    add(tr("Memory"), memory ? QString::asprintf("%dMB / %dMB", int(used), int(total)) : QString());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName("IDCANCEL");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { help_ShowTopic(this, 20750); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(720, 300);

    // A double-click opens the value only when it names an existing file or folder, so rows such
    // as the system's name do nothing.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem* item) {
      const QString value = item->text(1);
      if (fs_FileExists(U(value)) || fs_DirExists(U(value))) QDesktopServices::openUrl(QUrl::fromLocalFile(value));
    });
  }

 private:
  void add(const QString& label, const QString& value) {
    // This is what keeps to one row per fact with a value: an empty label or value adds nothing.
    if (label.isEmpty() || value.isEmpty()) return;
    // The item is given the tree as parent, which adds it as a row and owns it.
    new QTreeWidgetItem(list_, {label, value});
  }

  QTreeWidget* list_;
};

class AboutPage : public SheetPage {
 public:
  AboutPage(SheetRecord& rec, QWidget* parent) : SheetPage(rec, parent) {
    auto* picture = new QLabel(this);
    picture->setObjectName("1146");
    picture->setPixmap(ProgramPicture(96, devicePixelRatioF()));
    picture->setFixedSize(96, 96);
    // The version comes from the TREVN_VERSION macro, fixed when the program is built.
    auto* name = new QLabel(tr("<b>trevn</b> %1").arg(QStringLiteral(TREVN_VERSION)), this);
    auto* what = new QLabel(tr("A virtual printer that saves what you print as image and PDF files."), this);
    what->setWordWrap(true);
    auto* printer = new QLabel(tr("Printer: %1").arg(Q(rec.printer())), this);
    printer->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // the help pages of this installation are the program's home
    link_ = new QLabel(this);
    link_->setObjectName("1094");
    link_->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%2</a>")
                       .arg(HomeUrl().toString(), tr("trevn help and documentation")));
    link_->setTextFormat(Qt::RichText);
    link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link_->setOpenExternalLinks(true);
    link_->setCursor(Qt::PointingHandCursor);

    info_ = new QPushButton(tr("Program in&formation..."), this);
    info_->setObjectName("1041");
    // Only hidden, not removed, so the button still exists for code that looks it up by object
    // name.
    info_->setVisible(!(rec.cfg.dwHideUiFlags & kHideProgramInfo));
    connect(info_, &QPushButton::clicked, this, [this] {
      // A new dialog for each click, shown modally, so its facts are read again every time it
      // opens.
      ProgramInfoDialog dlg(rec_, this);
      dlg.exec();
    });
    auto* help = new QPushButton(tr("&Help"), this);
    connect(help, &QPushButton::clicked, this, [this] { help_ShowTopic(this, 20020); });

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(what);
    text->addWidget(printer);
    text->addSpacing(8);
    text->addWidget(link_);
    text->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(info_);
    buttons->addStretch(1);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
  }

  // The help's start page in the installation folder, opened as a local file.
  static QUrl HomeUrl() {
    return QUrl::fromLocalFile(QString::fromStdU16String(proc_InstallDir()) + "/help/index.htm");
  }

  // Applying this page writes back one field of the settings, nStartDlgIndex, and leaves the
  // others as stored.
  void apply() override { cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(nStartDlgIndex)); }

 private:
  QLabel* link_;
  QPushButton* info_;
};

}  // namespace

// The page is created with the given parent, which takes ownership under Qt's parent rules.
SheetPage* MakeAboutPage(SheetRecord& rec, QWidget* parent) { return new AboutPage(rec, parent); }
