#pragma once
// CVANTISBxoDetails: The stored login of the controller (one record, keyed by bxoname). The
// defaults hold no secret; the controller data link fills the login members.

#include "CHIntentInheritor.h"

class CVANTISBxoDetails : public CHIntentInheritor {
 public:
  CVANTISBxoDetails();
  CVANTISBxoDetails(const CVANTISBxoDetails &other) = default;
  ~CVANTISBxoDetails() override = default;
  CHIntent *clone() const override { return new CVANTISBxoDetails(*this); }
  CHIntent *instance() const override { return new CVANTISBxoDetails(); }
};
