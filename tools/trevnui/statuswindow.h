// The status window of a running job: folder, file, pages, sheet and processing lines, the
// elapsed time and the job's cancel button. Controls are found by their numbers as object names.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QRect>
#include <QTimer>

#include "ui/uiproto.h"

class QLabel;
class QPushButton;

class StatusWindow : public QDialog {
  Q_OBJECT
 public:
  explicit StatusWindow(QWidget* parent = nullptr);

  // Fills and shows the window from an open message.
  void open(const UiMessage& m);
  void setControlText(int id, const QString& text);
  void page(const UiMessage& m);
  void setElapsed(int seconds);
  // A progress text: its first 50 characters in the sheet line, the next 50 in the
  // processing line.
  void progress(const QString& text);
  // Closes the window as the server asks (no cancel).
  void closeForServer();

  // Where a window of size goes on the desktop for a place (0 to 9; 9: at x, y, kept so that
  // at least half of it stays on the desktop; others: top right).
  static QPoint placeOnDesktop(int place, int x, int y, const QRect& desktop, const QSize& size);
  // Window opacity for a percentage, in whole steps of 1/255.
  static double opacityFor(int percent);

 signals:
  void shown(QPoint pos);
  void cancelPressed();
  void closed(QPoint pos);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QLabel* label(int id) const;
  void tick();

  QPushButton* cancel_;
  QTimer refresh_;
  QElapsedTimer since_;
  bool closedOnce_ = false;
};
