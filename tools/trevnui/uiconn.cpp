#include "uiconn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>

#include "platform/proc.h"
#include "platform/sockpair.h"

UiConnection::UiConnection(int fd, QObject* parent) : QObject(parent), fd_(fd) {
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &UiConnection::readable);
  // TREVNUI_PRESS_AT=ID:PAGE presses control ID once the page count reaches PAGE, as a
  // press message would (for end-to-end tests that cannot reach the socket pair).
  const std::u16string at = proc_Env("TREVNUI_PRESS_AT");
  const QStringList parts = QString::fromStdU16String(at).split(':');
  if (parts.size() == 2) {
    pressId_ = parts[0].toInt();
    pressAtPage_ = parts[1].toInt();
  }
}

bool UiConnection::send(const UiMessage& m) {
  const std::string frame = uip_Encode(m);
  return !frame.empty() && sockpair_Send(fd_, frame.data(), frame.size());
}

void UiConnection::readable() {
  char chunk[4096];
  const int64_t n = sockpair_Read(fd_, chunk, sizeof chunk, 0);
  if (n == 0) {
    notifier_->setEnabled(false);
    emit ended();
    return;
  }
  if (n < 0) return;
  buf_.append(chunk, size_t(n));
  for (;;) {
    UiMessage m;
    size_t used = 0;
    const UipResult r = uip_Decode(reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size(), &m, &used);
    if (r == UIP_NEED_MORE) return;
    if (r == UIP_BAD) {
      notifier_->setEnabled(false);
      emit ended();
      return;
    }
    buf_.erase(0, used);
    handle(m);
  }
}

void UiConnection::press(int id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = w->findChild<QAbstractButton*>(QString::number(id))) {
      b->click();
      return;
    }
}

void UiConnection::handle(const UiMessage& m) {
  switch (m.type) {
    case UIM_STATUS_OPEN:
      if (!status_) {
        status_ = new StatusWindow;
        status_->setAttribute(Qt::WA_DeleteOnClose);
        connect(status_, &StatusWindow::shown, this,
                [this](QPoint p) { send({UIM_STATUS_SHOWN, {p.x(), p.y()}, {}}); });
        connect(status_, &StatusWindow::cancelPressed, this, [this] { send({UIM_STATUS_CANCEL, {}, {}}); });
        connect(status_, &StatusWindow::closed, this,
                [this](QPoint p) { send({UIM_STATUS_CLOSED, {p.x(), p.y()}, {}}); });
      }
      status_->open(m);
      break;
    case UIM_STATUS_TEXT:
      if (status_) status_->setControlText(m.Int(0), QString::fromStdU16String(m.Text(0)));
      break;
    case UIM_STATUS_PAGE:
      if (status_) status_->page(m);
      if (pressId_ && m.Int(0) >= pressAtPage_) {
        const int id = pressId_;
        pressId_ = 0;
        press(id);
      }
      break;
    case UIM_STATUS_PROGRESS:
      if (status_) status_->progress(QString::fromStdU16String(m.Text(0)));
      break;
    case UIM_STATUS_TIME:
      if (status_) status_->setElapsed(m.Int(0));
      break;
    case UIM_STATUS_CLOSE:
      if (status_) status_->closeForServer();
      else send({UIM_STATUS_CLOSED, {0, 0}, {}});
      break;
    case UIM_PRESS:
      press(m.Int(0));
      break;
    default:
      break;
  }
}
