#pragma once
// CRegisterHelper<T>: one file-local static object per record class enters
// a prototype of T into the class registry before main runs, so that
// CHIntent::factory can make records of T by class name.
//
// Static objects of a static library are dropped by the linker unless
// something refers to their object file; the program and its tests link the
// library that holds the record classes as a whole archive for this reason.

#include <QSharedPointer>
#include <QString>
#include <memory>

#include "CHIntent.h"

template <typename T>
class CRegisterHelper {
 public:
  explicit CRegisterHelper(const QString &className) : mp_prototype(new QSharedPointer<T>(new T())) {
    CHIntent::registerClass(className, mp_prototype->template staticCast<CHIntent>());
  }
  ~CRegisterHelper() = default;
  CRegisterHelper(const CRegisterHelper &) = delete;
  CRegisterHelper &operator=(const CRegisterHelper &) = delete;

 private:
  // The registry shares the prototype, which outlives this object.
  std::unique_ptr<QSharedPointer<T>> mp_prototype;
};
