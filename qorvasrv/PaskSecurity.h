#pragma once
// Channel security: makes a Pask channel to a controller of generation 5 or
// later secure. It learns what the controller supports (status query),
// checks the controller's certificate, agrees a session key (ECDHE on P-384,
// or a random key wrapped with the certificate's RSA key), logs in with the
// loaded credentials (user name and password, or a client certificate),
// encrypts every eligible packet with AES-256-GCM on the way out and
// decrypts and verifies it on the way in, and logs out when the channel
// closes.
//
// The channel core calls the PaskSec_* hooks declared in PaskAPI.h; the
// operations below are for the library's users. Results are errno values
// (0 success) unless stated.

#include <cstdint>

#include "qorvasrv/PaskAPI.h"

struct QORVASRV_CREDENTIALS;

// True when security is disabled, when the controller generation is known
// to be 1 to 4, or when credentials of any kind but Default are loaded.
bool PaskHasCredentials();
// Replaces the loaded credentials (used by the next channel preparation;
// prepared channels keep their session). 22 for null.
int PaskUseCredentials(const QORVASRV_CREDENTIALS *pCredentials);
// 0 not required (disabled or generation 1 to 4), 1 required (security state
// above Production), -1 when the status cannot be read and is still unknown.
int PaskIsSecurityRequired();
// 1 disabled or below generation 5, 2 supported, 3 required, 0 unknown.
int PaskGetSecuritySupport();
void PaskDisableSecurity();
void PaskEnableSecurity();
// Checks the loaded credentials on a channel of their own: 0 valid, 13 not
// valid, 95 security disabled, other: the failure of the exchange.
int PaskVerifyCredentials();
int PaskGetUserPrivileges(std::uint32_t *pPrivileges);
int PaskLoadCredentialsFromFile(QORVASRV_CREDENTIALS *pCredentials, const char *path);
int PaskSaveCredentialsToFile(const QORVASRV_CREDENTIALS *pCredentials, const char *path);
void PaskFreeLoadedCredentials(QORVASRV_CREDENTIALS *pCredentials);

// The controller certificate check. By default a certificate that does not
// validate (the factory-default or a self-signed one, or one outside the CA
// files) is accepted and the channel is secured all the same, with a
// warning. With `require` set, such a certificate refuses the channel (13).
void PaskSetRequireValidatedCertificate(bool require);
bool PaskGetRequireValidatedCertificate();
// Whether the latest certificate check refused its channel for that reason
// (a certificate that did not validate while `require` is set).
bool PaskWasCertificateRefused();
// Receives the warnings an administrator should see (an accepted
// certificate that did not validate); the library's own debug log gets them
// too. Null removes the handler. The text holds no secret.
using PASK_SECURITY_WARNING_HANDLER = void (*)(const char *message);
void PaskSetSecurityWarningHandler(PASK_SECURITY_WARNING_HANDLER handler);

// Library result (qorvasrv/RetCode.h) to errno: 0 to 0; -31 to 84; -16, -15
// to 71; -14, -2 to 22; -4 to 95; -8 to 13; any other to 5.
int TranslateErrorCode(int libraryCode);

namespace PASKSEC {

// What the controller's status told (0 until the first status query).
extern int s_Generation;
// generation << 24 | major << 16 | minor << 8.
extern std::uint32_t s_PackedVersion;
// 3 Production, 4 High Security, 5 FIPS, 6 CNSA; 3 below generation 5.
extern int s_SecurityState;

// The status query on the channel, or on a temporary never-secured channel
// when hChannel is null; refreshes the three values above.
int UpdateStatus(HCHANNEL hChannel);

}  // namespace PASKSEC
