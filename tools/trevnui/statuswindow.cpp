/*
 * Builds and drives the status window of a job: a form of value labels, each named by its control
 * number and written through setControlText, plus the cancel button. open fills the lines, sets
 * opacity and position from the message's ints, and starts the timer that updates the elapsed
 * line; page and progress rewrite lines as the job runs. The signals shown, cancelPressed and
 * closed report to the connection, and closed is emitted at most once however the window closes.
 */
#include "statuswindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The field rows of the window: control number and label.
struct Row {
  int id;
  const char* label;
};
// Row order is display order; each id becomes the object name of its value label, the key that
// label and setControlText look up.
constexpr Row kRows[] = {
    {1031, QT_TRANSLATE_NOOP("StatusWindow", "Folder:")},
    {1032, QT_TRANSLATE_NOOP("StatusWindow", "File:")},
    {1034, QT_TRANSLATE_NOOP("StatusWindow", "Pages:")},
    {1035, QT_TRANSLATE_NOOP("StatusWindow", "Sheet:")},
    {1036, QT_TRANSLATE_NOOP("StatusWindow", "Processing:")},
    {1153, QT_TRANSLATE_NOOP("StatusWindow", "Elapsed:")},
};

QString FromU16(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

StatusWindow::StatusWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("127");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
  // The window appears without taking the keyboard focus.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* form = new QFormLayout;
  for (const Row& r : kRows) {
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(r.id));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setMinimumWidth(320);
    auto* caption = new QLabel(tr(r.label), this);
    caption->setBuddy(value);
    form->addRow(caption, value);
  }
  cancel_ = new QPushButton(tr("&Cancel printing"), this);
  cancel_->setObjectName("1147");
  auto* box = new QVBoxLayout(this);
  box->addLayout(form);
  box->addWidget(cancel_, 0, Qt::AlignRight);
  // Cancel tells the server first, then closes, which runs closeEvent and so also emits closed.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    emit cancelPressed();
    close();
  });
  connect(&refresh_, &QTimer::timeout, this, &StatusWindow::tick);
}

// Searches all descendants by object name; an unknown id gives null, and setControlText then does
// nothing.
QLabel* StatusWindow::label(int id) const { return findChild<QLabel*>(QString::number(id)); }

void StatusWindow::setControlText(int id, const QString& text) {
  if (QLabel* l = label(id)) l->setText(text);
}

// Places 0 to 8 form a 3x3 grid read row by row; 2 and any unknown place fall to the default, top
// right. right() and bottom() are the last pixels, hence the +1. Example: desktop 0,0 1024x768 and
// window 200x100 give midX 412, right 824, bottom 668.
QPoint StatusWindow::placeOnDesktop(int place, int x, int y, const QRect& d, const QSize& s) {
  const int left = d.left(), midX = d.left() + (d.width() - s.width()) / 2, right = d.right() + 1 - s.width();
  const int top = d.top(), midY = d.top() + (d.height() - s.height()) / 2, bottom = d.bottom() + 1 - s.height();
  switch (place) {
    case 0: return {left, top};
    case 1: return {midX, top};
    case 3: return {left, midY};
    case 4: return {midX, midY};
    case 5: return {right, midY};
    case 6: return {left, bottom};
    case 7: return {midX, bottom};
    case 8: return {right, bottom};
    // x and y are offsets from the desktop's corner, and only the high side is limited, to half
    // the window past the edge; e.g. x 1000 with width 200 gives min(1000, 924) = 924.
    case 9: {
      const int px = d.left() + x, py = d.top() + y;
      const int maxX = d.right() + 1 - s.width() / 2, maxY = d.bottom() + 1 - s.height() / 2;
      return {px < maxX ? px : maxX, py < maxY ? py : maxY};
    }
    default: return {right, top};
  }
}

// Integer division truncates: 50 gives alpha 127, opacity 127/255, about 0.498; above 100 gives
// fully opaque, below 0 fully clear.
double StatusWindow::opacityFor(int percent) {
  const int alpha = percent * 255 / 100;
  return (alpha > 255 ? 255 : alpha < 0 ? 0 : alpha) / 255.0;
}

// Text 0 goes into the title; texts 1 to 4 fill folder, file, pages and sheet. Ints 0 to 4:
// opacity percent, place, x, y and the refresh interval in milliseconds, 1000 when not positive.
// adjustSize runs before placing so the frame size includes the filled lines, and the elapsed
// clock restarts on each open.
void StatusWindow::open(const UiMessage& m) {
  setWindowTitle(tr("Printing") + " - " + FromU16(m.Text(0)));
  setControlText(1031, FromU16(m.Text(1)));
  setControlText(1032, FromU16(m.Text(2)));
  setControlText(1034, FromU16(m.Text(3)));
  setControlText(1035, FromU16(m.Text(4)));
  setControlText(1036, QString());
  setWindowOpacity(opacityFor(m.Int(0)));
  adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  move(placeOnDesktop(m.Int(1), m.Int(2), m.Int(3), desk, frameGeometry().size()));
  since_.start();
  setElapsed(2);
  refresh_.start(m.Int(4) > 0 ? m.Int(4) : 1000);
  show();
  raise();
  emit shown(pos());
}

// Int 0 is the page count and an empty text 0 keeps the old file name. A nonzero int 1 marks a
// text-only page and stops before the pixel size. Ints 2 and 3 are width and height; ints from 4
// on are step codes added in message order, unknown ones skipped. E.g. ints {3, 0, 800, 600,
// UIS_SCALE} give "800 x 600 pixels, scaled down".
void StatusWindow::page(const UiMessage& m) {
  setControlText(1034, QString::number(m.Int(0)));
  if (!m.Text(0).empty()) setControlText(1032, FromU16(m.Text(0)));
  if (m.Int(1)) {
    setControlText(1036, tr("Text only"));
    return;
  }
  QString line = tr("%1 x %2 pixels").arg(m.Int(2)).arg(m.Int(3));
  for (size_t i = 4; i < m.ints.size(); ++i) {
    QString step;
    switch (m.ints[i]) {
      case UIS_TRIM: step = tr("trimmed"); break;
      case UIS_SCALE: step = tr("scaled down"); break;
      case UIS_CROP: step = tr("cropped"); break;
      case UIS_INVERT: step = tr("inverted"); break;
      case UIS_FLIP: step = tr("flipped"); break;
      case UIS_ROTATE: step = tr("rotated"); break;
      case UIS_TRANSPOSE: step = tr("transposed"); break;
      case UIS_WATERMARK: step = tr("watermark"); break;
      case UIS_BROADCAST: step = tr("printed again"); break;
      // Not passed through tr(), so this step is never translated.
      case UIS_EVENTLOG: step = QStringLiteral("event log"); break;
      case UIS_TEXTOUT: step = tr("text saved"); break;
      case UIS_APPEND: step = tr("appended to file"); break;
      default: continue;
    }
    line += ", " + step;
  }
  setControlText(1036, line);
}

// Values below 2 show as 2, so the line never reads 0 or 1 seconds.
void StatusWindow::setElapsed(int seconds) {
  setControlText(1153, tr("%1 seconds").arg(seconds < 2 ? 2 : seconds));
}

// Cut by character count; a text of 50 or fewer characters empties the processing line.
void StatusWindow::progress(const QString& text) {
  setControlText(1035, text.left(50));
  setControlText(1036, text.mid(50, 50));
}

// Whole seconds since open, truncated.
void StatusWindow::tick() { setElapsed(int(since_.elapsed() / 1000)); }

void StatusWindow::closeForServer() { close(); }

// The timer stops on every close, but closed is emitted only the first time, so a later close
// reports nothing more.
void StatusWindow::closeEvent(QCloseEvent* e) {
  refresh_.stop();
  if (!closedOnce_) {
    closedOnce_ = true;
    emit closed(pos());
  }
  e->accept();
}
