/*
 * Registers the controller login record and fills in its defaults. The login texts start empty,
 * and isread starts false.
 */
#include "CVANTISBxoDetails.h"

#include "CRegisterHelper.h"

namespace {

CRegisterHelper<CVANTISBxoDetails> _member_CVANTISBxoDetails(QStringLiteral("CVANTISBxoDetails"));

}  // namespace

CVANTISBxoDetails::CVANTISBxoDetails() {
  setName(QStringLiteral("CVANTISBxoDetails"));
  // The record is keyed by this member, so the fixed default makes new records share one key.
  // Changing it would stop them matching a record stored under "localbxo".
  addModifyMember(QStringLiteral("bxoname"), QStringLiteral("localbxo"));
  addModifyMember(QStringLiteral("passphrase"), QStringLiteral(""));
  addModifyMember(QStringLiteral("username"), QStringLiteral(""));
  addModifyMember(QStringLiteral("password"), QStringLiteral(""));
  addModifyMember(QStringLiteral("certificatepath"), QStringLiteral(""));
  addModifyMember(QStringLiteral("privatekeypath"), QStringLiteral(""));
  addModifyMember(QStringLiteral("privatekeypassword"), QStringLiteral(""));
  addModifyMember(QStringLiteral("providertype"), 0);
  addModifyMember(QStringLiteral("vantisversionDB"), QStringLiteral("2.9.0.0"));
  addModifyMember(QStringLiteral("isread"), false);
  enableActiveRecord();
}
