#pragma once
// CHIntentInheritor: the abstract base of every record and data-set class.
// A record class names itself after its class, adds its default members in
// its default constructor, ends that constructor with enableActiveRecord(),
// and overrides only the destructor, clone and instance; everything else is
// the behaviour of CHIntent.

#include "CHIntent.h"

class CHIntentInheritor : public CHIntent {
 public:
  CHIntentInheritor() = default;
  CHIntentInheritor(const CHIntentInheritor &other) = default;
  ~CHIntentInheritor() override = default;
  CHIntent *clone() const override = 0;
  CHIntent *instance() const override = 0;
  CHIntentInheritor &operator=(const CHIntentInheritor &other) = default;

 protected:
  // Adds a nested record member holding a default record of class T.
  template <typename T>
  void addDefaultRecord(const QString &name) {
    const T record;
    addModifyMember(name, &record, true);
  }
  // Adds an empty record-list member.
  void addEmptyRecordList(const QString &name) { addModifyMember(name, HIntentList(), true); }
};
