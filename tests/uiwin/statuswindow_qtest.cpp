/*
 * Tests the status window driven by UI messages. Opening fills its labels, and page messages
 * update the page number, file name and pixel line. Progress text is split over two labels. The
 * static opacity and placement helpers are checked on their own. Two tests follow the cancel
 * button and the server's close through the cancelPressed and closed signals.
 */
#include "statuswindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "uiconn.h"

namespace {

QString Text(const QWidget& w, int id) {
  const QLabel* l = w.findChild<QLabel*>(QString::number(id));
  // A missing label yields "<missing>", so the failed comparison names it instead of dereferencing
  // null.
  return l ? l->text() : QStringLiteral("<missing>");
}

UiMessage Open(int opacity = 40, int place = 2, int x = 0, int y = 0) {
  return {UIM_STATUS_OPEN,
          {opacity, place, x, y, 1000},
          {u"office fax", u"/home/anna/Documents/", u"report.tif", u"1", u"A4, 200 x 200 DPI, Monochrome"}};
}

}  // namespace

TEST(StatusWindow, EveryControlCarriesItsNumber) {
  StatusWindow w;
  for (int id : {1031, 1032, 1034, 1035, 1036, 1153})
    EXPECT_NE(w.findChild<QLabel*>(QString::number(id)), nullptr) << id;
  EXPECT_NE(w.findChild<QPushButton*>("1147"), nullptr);
}

TEST(StatusWindow, OpenFillsTheLinesAndPagesCountUp) {
  StatusWindow w;
  w.open(Open());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(w.windowTitle().endsWith(" - office fax"));
  EXPECT_EQ(Text(w, 1031), "/home/anna/Documents/");
  EXPECT_EQ(Text(w, 1032), "report.tif");
  EXPECT_EQ(Text(w, 1034), "1");
  EXPECT_EQ(Text(w, 1035), "A4, 200 x 200 DPI, Monochrome");
  EXPECT_TRUE(Text(w, 1153).startsWith("2 "));  // at least two seconds
  w.page({UIM_STATUS_PAGE, {7, 0, 1700, 2200, UIS_TRIM, UIS_WATERMARK, UIS_EVENTLOG}, {u"report_7.tif"}});
  EXPECT_EQ(Text(w, 1034), "7");
  EXPECT_EQ(Text(w, 1032), "report_7.tif");
  EXPECT_EQ(Text(w, 1036), "1700 x 2200 pixels, trimmed, watermark, event log");
  // A page message with zero sizes and no texts changes only the number; the file name stays
  // report_7.tif.
  w.page({UIM_STATUS_PAGE, {8, 1, 0, 0}, {}});
  EXPECT_EQ(Text(w, 1034), "8");
  EXPECT_EQ(Text(w, 1032), "report_7.tif");
  // Zero elapsed seconds still shows 2, the same as right after opening.
  w.setElapsed(0);
  EXPECT_TRUE(Text(w, 1153).startsWith("2 "));
  w.setElapsed(75);
  EXPECT_TRUE(Text(w, 1153).startsWith("75 "));
}

TEST(StatusWindow, ProgressTextsTakeTwoLines) {
  StatusWindow w;
  w.open(Open());
  const QString longText = QString(50, 'a') + QString(60, 'b');
  struct Case {
    QString text, sheet, processing;
  } cases[] = {
      {"Loading /tmp/a.tif...", "Loading /tmp/a.tif...", ""},
      {QString(50, 'a'), QString(50, 'a'), ""},
      {longText, QString(50, 'a'), QString(50, 'b')},
  };
  // Up to 50 characters go to 1035, and 1036 is emptied, hence "old" first. 110 characters give 50
  // 'a' on 1035 and 50 of the 60 'b' on 1036; the last 10 are cut.
  for (const Case& c : cases) {
    w.setControlText(1036, "old");
    w.progress(c.text);
    EXPECT_EQ(Text(w, 1035), c.sheet) << c.text.toStdString();
    EXPECT_EQ(Text(w, 1036), c.processing) << c.text.toStdString();
  }
}

TEST(StatusWindow, OpacityInStepsOf255) {
  EXPECT_DOUBLE_EQ(StatusWindow::opacityFor(100), 1.0);
  // 30% of 255 is 76.5, truncated to 76; 40% gives exactly 102.
  EXPECT_DOUBLE_EQ(StatusWindow::opacityFor(30), 76 / 255.0);
  EXPECT_DOUBLE_EQ(StatusWindow::opacityFor(40), 102 / 255.0);
}

TEST(StatusWindow, Places) {
  const QRect d(0, 0, 1000, 800);
  const QSize s(200, 100);
  struct Case {
    int place, x, y;
    QPoint at;
  } cases[] = {
      {0, 0, 0, {0, 0}},       {1, 0, 0, {400, 0}},     {2, 0, 0, {800, 0}},     {3, 0, 0, {0, 350}},
      {4, 0, 0, {400, 350}},   {5, 0, 0, {800, 350}},   {6, 0, 0, {0, 700}},     {7, 0, 0, {400, 700}},
      {8, 0, 0, {800, 700}},   {9, 100, 200, {100, 200}}, {9, 990, 790, {900, 750}}, {42, 0, 0, {800, 0}},
  };
  // Desktop 1000x800, window 200x100: the centre column is (1000-200)/2 = 400 and the middle row
  // is (800-100)/2 = 350. Place 9 takes x,y but caps them at 1000-200/2 = 900 and 800-100/2 = 750.
  // Unknown place 42 lands where place 2 does.
  for (const Case& c : cases)
    EXPECT_EQ(StatusWindow::placeOnDesktop(c.place, c.x, c.y, d, s), c.at) << c.place << " " << c.x << "," << c.y;
}

TEST(StatusWindow, CancelButtonCancelsAndClosesOnce) {
  StatusWindow w;
  QSignalSpy cancel(&w, &StatusWindow::cancelPressed);
  QSignalSpy closed(&w, &StatusWindow::closed);
  w.open(Open());
  w.findChild<QPushButton*>("1147")->click();
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(w.isVisible());
  // A server close after the cancel emits no second closed signal.
  w.closeForServer();
  EXPECT_EQ(closed.count(), 1);
}

TEST(StatusWindow, ClosedByTheServerDoesNotCancel) {
  StatusWindow w;
  QSignalSpy cancel(&w, &StatusWindow::cancelPressed);
  QSignalSpy closed(&w, &StatusWindow::closed);
  w.open(Open(100, 9, 100, 200));
  w.closeForServer();
  EXPECT_EQ(cancel.count(), 0);
  ASSERT_EQ(closed.count(), 1);
  // The closed signal carries the window's position as its first argument.
  EXPECT_EQ(closed.at(0).at(0).toPoint(), w.pos());
}
