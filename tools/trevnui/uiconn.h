// The program's end of the socket pair to the server: frames in, dispatched to the windows;
// frames out, written at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <string>
#include <vector>

#include "statuswindow.h"
#include "ui/uiproto.h"

class QSocketNotifier;

class UiConnection : public QObject {
  Q_OBJECT
 public:
  explicit UiConnection(int fd, QObject* parent = nullptr);
  bool send(const UiMessage& m);
  void handle(const UiMessage& m);
  // Presses a control of the open windows by its number (a test hook of the protocol).
  void press(int id);

 signals:
  void ended();

 private:
  void readable();
  void openSheet(const UiMessage& m);
  // The Save-As and file-exists prompts and message boxes: open, and answered when closed.
  void openPrompt(const UiMessage& m);
  // Test hooks for a window that has just opened (by its object name).
  void runWindowHooks(QWidget* window);
  static void ApplyHookActions(QWidget* window, const QString& actions);

  int fd_;
  QSocketNotifier* notifier_;
  std::string buf_;
  QPointer<StatusWindow> status_;
  int pressId_ = 0, pressAtPage_ = 0;
  QPoint moveTo_;
  int moveAtPage_ = 0;
  std::vector<std::pair<QString, QString>> windowHooks_;
};
