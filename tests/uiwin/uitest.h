// Helpers of the window tests: controls found by their object name, and a modal dialog that
// a click opens, driven while it runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

template <typename T>
T* Child(const QObject* parent, const QString& name) {
  T* w = parent->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name.toStdString();
  return w;
}
template <typename T>
T* Child(const QObject* parent, int id) {
  return Child<T>(parent, QString::number(id));
}

// Clicks opener and runs f on the modal dialog it opens; when f leaves the dialog open, the
// button named cancel closes it.
inline void WithModal(QAbstractButton* opener, const char* cancel, const std::function<void(QWidget*)>& f) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    QWidget* d = QApplication::activeModalWidget();
    ASSERT_NE(d, nullptr);
    ran = true;
    f(d);
    if (d->isVisible()) QTest::mouseClick(Child<QPushButton>(d, cancel), Qt::LeftButton);
  });
  QTest::mouseClick(opener, Qt::LeftButton);
  EXPECT_TRUE(ran);
}
