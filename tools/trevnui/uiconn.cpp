#include "uiconn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <QSocketNotifier>

#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/sockpair.h"
#include "promptwindows.h"
#include "settings/printerconfig.h"
#include "sheet.h"

UiConnection::UiConnection(int fd, QObject* parent) : QObject(parent), fd_(fd) {
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &UiConnection::readable);
  // Test hooks, for end-to-end tests that cannot reach the socket pair: the file that
  // TREVNUI_TEST_HOOKS names, read when the program starts, may hold the lines
  // "press ID PAGE" (press control ID, as a press message would, once the page count reaches
  // PAGE), "move X Y PAGE" (move the status window there then, as a user would) and
  // "when WINDOW ACTIONS" (once the window of that object name opens, do the actions, see
  // runWindowHooks; each line is used once, in file order).
  const std::u16string hooks = proc_Env("TREVNUI_TEST_HOOKS");
  std::vector<uint8_t> bytes;
  if (!hooks.empty() && fs_ReadFile(hooks, bytes, 4096)) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    for (const QString& line : text.split('\n')) {
      const QStringList w = line.split(' ', Qt::SkipEmptyParts);
      if (w.size() == 3 && w[0] == "press") {
        pressId_ = w[1].toInt();
        pressAtPage_ = w[2].toInt();
      } else if (w.size() == 4 && w[0] == "move") {
        moveTo_ = QPoint(w[1].toInt(), w[2].toInt());
        moveAtPage_ = w[3].toInt();
      } else if (w.size() >= 3 && w[0] == "when") {
        windowHooks_.push_back({w[1], line.section(' ', 2, -1, QString::SectionSkipEmpty)});
      }
    }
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
      if (moveAtPage_ && m.Int(0) >= moveAtPage_ && status_) {
        moveAtPage_ = 0;
        // a shown window takes a move when the display confirms it; a hidden one at once
        status_->hide();
        status_->move(moveTo_);
        status_->show();
      }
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
    case UIM_PING:
      send({UIM_PONG, {}, {}});
      break;
    case UIM_SHEET_OPEN:
      openSheet(m);
      break;
    case UIM_SAVEAS_OPEN:
    case UIM_FILEEXIST_OPEN:
    case UIM_MESSAGEBOX_OPEN:
      openPrompt(m);
      break;
    default:
      break;
  }
}

void UiConnection::openSheet(const UiMessage& m) {
  // the settings of a name that is no printer's cannot be shown (nor written)
  if (!cfg_IsPrinterName(m.Text(0))) {
    send({UIM_SHEET_DONE, {0}, {}});
    return;
  }
  auto* rec = new SheetRecord;
  ui_FillSheetRecord(m, rec);
  auto* sheet = new SettingsSheet(*rec);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  runWindowHooks(sheet);
  connect(sheet, &QDialog::finished, this,
          [this, sheet] { send({UIM_SHEET_DONE, {sheet->accepted() ? 1 : 0}, {}}); });
  connect(sheet, &QObject::destroyed, [rec] { delete rec; });
  sheet->open();
  sheet->raise();
  sheet->activateWindow();
}

void UiConnection::openPrompt(const UiMessage& m) {
  QDialog* dlg = nullptr;
  std::function<UiMessage()> answer;
  if (m.type == UIM_SAVEAS_OPEN) {
    auto* d = new SaveAsDialog(m);
    answer = [d] { return d->answer(); };
    dlg = d;
  } else if (m.type == UIM_FILEEXIST_OPEN) {
    auto* d = new FileExistDialog(m);
    answer = [d] { return d->answer(); };
    dlg = d;
  } else {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdU16String(m.Text(1)),
                                QString::fromStdU16String(m.Text(0)), QMessageBox::Ok);
    box->setObjectName("messagebox");
    box->button(QMessageBox::Ok)->setObjectName("IDOK");
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    answer = [] { return UiMessage{UIM_MESSAGEBOX_DONE, {}, {}}; };
    dlg = box;
  }
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  runWindowHooks(dlg);
  connect(dlg, &QDialog::finished, this, [this, answer] { send(answer()); });
  dlg->open();
  dlg->raise();
  dlg->activateWindow();
}

void UiConnection::runWindowHooks(QWidget* window) {
  for (size_t i = 0; i < windowHooks_.size(); ++i) {
    if (windowHooks_[i].first != window->objectName()) continue;
    const QString actions = windowHooks_[i].second;
    windowHooks_.erase(windowHooks_.begin() + ptrdiff_t(i));
    // after the window has shown itself, as a user would
    QTimer::singleShot(200, window, [window, actions] { ApplyHookActions(window, actions); });
    return;
  }
}

// Actions, separated by ";": "set ID TEXT" (an edit field's or editable combo box's text, a
// list's row number, a spin box's value, a check box or radio button by 1 or 0), "press ID",
// "exit" (the program ends at once, as if killed) and "hang" (the program stops answering).
void UiConnection::ApplyHookActions(QWidget* window, const QString& actions) {
  for (const QString& action : actions.split(';', Qt::SkipEmptyParts)) {
    const QString a = action.trimmed();
    const QString verb = a.section(' ', 0, 0), id = a.section(' ', 1, 1), arg = a.section(' ', 2);
    QWidget* w = id.isEmpty() ? nullptr : window->findChild<QWidget*>(id);
    if (verb == "exit") std::_Exit(9);
    if (verb == "hang") std::raise(SIGSTOP);
    if (!w) continue;
    if (verb == "press") {
      if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
    } else if (verb == "set") {
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(arg);
      } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->isEditable())
          c->setEditText(arg);
        else
          c->setCurrentIndex(arg.toInt());
      } else if (auto* sp = qobject_cast<QSpinBox*>(w)) {
        sp->setValue(arg.toInt());
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setChecked(arg == "1");
      } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
        t->setPlainText(arg);
      }
    }
  }
}
