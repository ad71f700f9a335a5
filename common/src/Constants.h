#pragma once
// Constants: the program's fixed texts, one name each. Folder and file names,
// data-set names, REST paths and command words, JSON member keys, patterns,
// update-task result keys, the direct installer's command lines, the update
// manager's options and input-file keys, and the host tools' command words.
//
// Every value is part of an outside interface (the controller's REST tree, the
// update manager's command line, the host's tools), so each is used exactly as
// written here. Each constant has internal linkage: every translation unit that
// includes this header holds its own equal copy, built before main() runs.
// Patterns are written as the regular-expression engine receives them.

#include <QString>
#include <QStringList>

// ======================================================================
// Base group
// ======================================================================

// File name of the stored controller credentials' key file (the run-time path
// is built by the credential store).
static const QString AESKEY_FILE = "//vantis_aes";
static const QString HIGHSECURITYMODE_CREDENTIALS = "highsecurity_mode_credentials";
static const QString HIGHSECURITYMODE_SESSIONID = "highsecurity_mode_sessionid";
// Installation folder; the component verifier keeps its key-import marker here.
static const QString VANTIS_INSTALL_PATH = "/opt/vantis/";
// Masking of web addresses that carry a user name and password.
static const QString REPLACINGSTRING = "<********>";
static const QString REGEX_URI_CHECK = "htt[ps]+://.*:.*@.*";
// A default staging path is a base folder joined with this name.
static const QString STAGING_DIRECTORY_NAME = "stagingdirectory";
// Applied to the host's hardware description.
static const QString REGEX_SYSTEM_GENERATION = "(Serak\\s*\\d+)";
static const QString REGEX_PRODUCT_NAME = "Product Name: *(.+)";

// ======================================================================
// Common group
// ======================================================================

// ---- Request states ----
// "Idle", the default request state, is valid too but is not in the list; the
// settings data set compares both ignoring case.
static const QStringList NValidStates = {"Pending",       "Staging",        "Staged",
                                         "StageFailed",   "Installing",     "InstalledPendingReboot",
                                         "InstallFailed", "Activating",     "ActivateFailed",
                                         "Activated",     "ScheduleFailed", "Scheduled"};

// ---- Shipped files, relative to the folder of the executable ----
static const QString QORVAVANTIS_SERAK10_JSON = "../schemas/VANTIS_Serak10.json";
static const QString QORVAVANTIS_TASKSETTINGS_JSON = "../schemas/VANTISTasksettings.json";
static const QString REGISTRY_EN = "../schemas/VANTISRegistryEN_Redfish.json";
static const QString REGISTRY_SEQUENCE = "../schemas/VANTISRegisterSequence.json";
static const QString QORVAREST_BINARY_FILE = "../rest/bxorest.exe";

// ---- Settings backups ----
// Saved before SET and the imports change settings.
static const QString SETTINGS_BACKUP_FILE_NAME = "backup_cfg.dat";
static const QString SETTINGS_BACKUP_PATH = "/etc/config/vantis/backup_cfg.dat";
// Written to the engine folder just before an older provider is removed
// during a self-update, and imported by the new one.
static const QString SELFUPDATE_BACKUP_FILE_NAME = "backup_cfg_selfupdate.dat";
// The deploy step asks for its backup by the relative name; the backup is
// kept at the one install-time path (under the path root), where the
// provider restore reads it.
static const QString INSTALLING_BACKUP_NAME = "../config/backup_cfg_installing.dat";
static const QString INSTALLING_BACKUP_PATH = "/etc/config/vantis/backup_cfg_installing.dat";

// ---- Data-set names on the controller and in the local store ----
static const QString QORVATOOLS_NS = "QORVAVANTIS";
static const QString QORVATOOLS_SETTINGS_NS = "Settings";
static const QString QORVATOOLS_DEPLOY_RESULTS_NS = "DeployResults";
static const QString QORVATOOLS_SYSTEM_INVENTORY_NS = "SystemInventory";
static const QString QORVATOOLS_TASKSETTINGS_NS = "tasksettings";
static const QString OS_SETTINGS_NS = "QorvaServerSettings";
static const QString OS_FWSETTINGS_NS = "firmwaredriverbaselinesettings";
static const QString OS_TOLVTASKSETTINGS_NS = "tolvtasksettings";
static const QString BXO_TASK_QUEUE = "updatetaskqueue";

// ---- REST command words (each under two names, both in use) ----
static const QString RESTPOST = "rawpost";
static const QString REST_POST = "rawpost";
static const QString RESTGET = "rawget";
static const QString REST_GET = "rawget";
static const QString RESTPATCH = "rawpatch";
static const QString REST_PATCH = "rawpatch";
static const QString RESTDELETE = "rawdelete";
static const QString REST_DELETE = "rawdelete";
static const QString RESTPUT = "rawput";
static const QString REST_PUT = "rawput";
static const QString RESTDOWNLOADCOMP = "downloadcomp";
static const QString REST_DOWNLOADCOMP = "downloadcomp";
static const QString RESTGOOEY = "qorvagooey";
static const QString REST_QORVAGOOEY = "qorvagooey";

// Options of the REST command-line tool.
static const QString REST_OUTDIR = "--outdir";
static const QString REST_COMMAND_ARG_BINFILE = "--binfile";
static const QString REST_COMMAND_ARG = "-e";
static const QString PAYLOAD_ARG = "-f";
static const QString CONTENT_ARG = "-c";
// Base name of the temporary file that carries a JSON request body.
static const QString PAYLOAD_FILENAME = "JsonPayload";
static const QString CONTENT_TYPE_VALUE = "application/json";
static const QString QORVABLOBEXENAME = "qorvablob";
static const QString QORVAREST_LOG_FILE_LOCATION_LINUX = "/opt/vantis/rest/usr/sbin/";
static const QString REST_BINARY_LOCATION_LINUX = "/opt/vantis/rest/usr/sbin/bxorest";

// ---- REST resource paths ----
// Legacy ends carry no trailing slash, Redfish ends do.
static const QString QORVATOOLS_URI_END_LEGACY = "/qorvavantis";
static const QString QORVATOOLS_URI_END_REDFISH = "/qorvavantis/";
static const QString QORVATOOLS_URI_END = "/qorvavantis";
static const QString OS_SETTINGS_URI_END_LEGACY = "/qorvaserversettings";
static const QString OS_SETTINGS_URI_END_REDFISH = "/qorvaserversettings/";
static const QString OS_SETTINGS_URI_END = "/qorvaserversettings";
static const QString UPDATETASKQUEUE_URI = "/redfish/v1/updateService/updatetaskqueue/";
static const QString EXPANDED_BXO_TASK_QUEUE_QUERY = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";
static const QString EXPANDED_BXO_COMPONENT_QUEUE_QUERY =
    "/redfish/v1/UpdateService/ComponentRepository/?$expand=.";
static const QString EXPANDED_UPDATETASKQUEUE_URI = EXPANDED_BXO_TASK_QUEUE_QUERY;
static const QString EXPANDED_COMPONENTQUEUE_URI = EXPANDED_BXO_COMPONENT_QUEUE_QUERY;
static const QString CERTIFICATE_URI = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
static const QString SECURITY_SERVICE_URI = "/redfish/v1/Managers/1/SecurityService/";
static const QString SESSIONS_URI = "/redfish/v1/Sessions/";
// One blank before and after, by design.
static const QString REST_URI = " /rest/v1 ";
static const QString PROVIDER_URI = "/rest/v1/Providers";
static const QString MANAGER_URI = "/rest/v1/Managers";
static const QString SYSTEMS_URI = "/rest/v1/Systems";
static const QString QORVATOOLS_REGISTRY_PATH_EN = "/rest/v1/registrystore/registries/en/vantisreg.2_6.0";
static const QString QORVATOOLS_REGISTRY_PATH_JP = "/rest/v1/registrystore/registries/jp/vantisreg.2_6.0";
static const QString QORVATOOLS_SCHEMA_QORVATOOLS_NS = "/rest/v1/schemastore/en/vantis.2_6.0";
static const QString QORVATOOLS_SCHEMA_QORVATOOLS_SETTINGS_NS =
    "/rest/v1/schemastore/en/vantissettings.2_6.0";
static const QString QORVATOOLS_SCHEMA_QORVATOOLS_DEPLOYRESULTS_NS =
    "/rest/v1/schemastore/en/vantisdeployresults.2_6.0";
static const QString QORVATOOLS_SCHEMA_QORVATOOLS_INVENTORYRESULTS_NS =
    "/rest/v1/schemastore/en/vantissysteminventory.2_6.0";

// ---- JSON member keys of controller resources ----
// Links: legacy "links"/"Member"/"href", Redfish "Members"/"@odata.id".
static const QString LINKS_TAG = "links";
static const QString MEMBER_TAG = "Member";
static const QString MEMBERS_TAG = "Members";
static const QString RESOURCES_TAG = "Resources";
static const QString HREF_TAG = "href";
static const QString TYPE_TAG = "Type";
static const QString ODATA_ID = "@odata.id";
static const QString ODATA_TYPE = "@odata.type";
static const QString ODATA_CONTEXT = "@odata.context";
// Virtual media.
static const QString VIRTUAL_MEDIA = "VirtualMedia";
static const QString MEDIA_TYPES = "MediaTypes";
static const QString MEDIA_INSERTED = "Inserted";
// Error replies: the message id is the first element's "MessageId".
static const QString MSG_EXTENSION_INFO = "@Message.ExtendedInfo";
static const QString MSGID = "MessageId";
// Registration.
static const QString REGSEQ_TAG = "RegisterSequence";
// Certificate login.
static const QString CERTIFICATE_LOGIN_ENABLED = "CertificateLoginEnabled";
static const QString STRICT_CAC_MODE_ENABLED = "StrictCACModeEnabled";
// Firmware, trusted modules and security state.
static const QString FIRMWARE_TAG = "Firmware";
static const QString CURRENT_TAG = "Current";
static const QString VERSIONSTRING_TAG = "VersionString";
static const QString FIRMWARE_VERSION_TAG = "FirmwareVersion";
static const QString TRUSTEDMODULES_TAG = "TrustedModules";
static const QString OEM_TAG = "Oem";
static const QString STATUS_TAG = "Status";
static const QString TPM_STATE_TAG = "State";
static const QString PRESENT_AND_ENABLED = "PresentEnabled";
static const QString TPM_STATE_ENABLED = "Enabled";
static const QString SECURITY_SERVICE_STATE = "SecurityState";
static const QString SECURITY_SERVICE_STATE_HIGHSECURITY = "HighSecurity";
static const QString SECURITY_SERVICE_STATE_SUITEB = "SuiteB";
static const QString SECURITY_SERVICE_STATE_FIPS = "FIPS";
// Keys of a cache entry of the REST client.
static const QString RIS_FILE_CACHE_ENTRY_QORVAVANTIS_NAME_SPACE_REF = "qorvavantisNSRef";
static const QString RIS_FILE_CACHE_ENTRY_TOLV_NAME_SPACE_REF = "tolvNSRef";
static const QString RIS_FILE_CACHE_ENTRY_QORVAVANTIS_PROVIDER_URL = "qorvavantisProviderURL";
static const QString RIS_FILE_CACHE_ENTRY_BXO_FW_VERSION = "BxoFWVersion";
static const QString RIS_FILE_CACHE_ENTRY_BXO_TYPE = "BxoType";
static const QString RIS_FILE_CACHE_ENTRY_QORVAVANTIS_PROVIDER_TYPE = "qorvavantisProviderType";

// ---- Controller version patterns ----
// Capture 1: controller generation (4 or 5); capture 2: firmware version.
static const QString REGEX_REDFISH_BXO_VERSION = "Bxo ([45]) version ([0-9]+\\.[0-9][0-9])";
static const QString REGEX_BXO_VERSION = "Bxo ([45]) v([0-9]+\\.[0-9][0-9])";

// ---- Update-task result keys (matched ignoring case inside a MessageId) ----
// Success.
static const QString UpdateSuccessOnly = "Success";
static const QString UpdateSuccess = "SuccessFeedback";
static const QString UpToDate = "AlreadyUpToDate";
// Success that needs a reset.
static const QString UpdateRebootRequired = "SystemResetRequired";
static const QString UpdateDeviceResetRequired = "DeviceResetRequired";
static const QString UpdateResetRequired = "ResetRequired";
// Failures.
static const QString UpdateFailed = "UpdateFailed";
static const QString UpdateRepositoryUnavailable = "UpdateRepositoryUnavailable";
static const QString UpdateNotApplicable = "UpdateNotApplicable";
static const QString UpdateBadParameter = "UpdateBadParameter";
static const QString UpdateInvalidOS = "UpdateInvalidOS";
static const QString UpdateInvalidFile = "UpdateInvalidFile";
static const QString UpdateCancelled = "UpdateCancelled";
static const QString UpdateDependencyFailure = "UpdateDependencyFailure";
static const QString UpdateInternalError = "InternalError";
static const QString UpdateAlreadyInProgress = "UpdateAlreadyInProgress";
// Not counted as a failed update when no success key is named.
static const QString FWFlashTPMOverrideEnabled = "FWFlashTPMOverrideEnabled";

// ---- Direct component installation ----
static const QString uninstallCompCommand = "esxcli software component remove -n";
static const QString uninstallVibCommand = "esxcli software vib remove -n";
static const QString validateVIBCommand = "esxcli software sources vib list -d";
static const QString installFwCompCommand = "./Execute_Component";
static const QString gFwZIPExecParams = "-s -f";
static const QString FIRMWARE_COMP_DIR = "/opt/Drosk_Component";
static const QString COMPONENT_XML_DIR_PATH = "/usr/share/velmor/";
static const QString RPM_REBOOT_REQUIRED_FLAG = "/var/qorva/qorva-rpm-reboot-required";
static const QString QORVA_LOG_FILE = "/var/qorva/Component.log";
// The frame written around a component's log text, and the text used when the
// component wrote none.
static const QString LOG_ENTRY_TAG = "\n=============== Vantis Installation Log ===============\n";
static const QString LOG_END_TAG = "\n==================================================================\n";
static const QString NO_LOG_TAG = "\nError: Update log is not generated by component.\n";
static const QString gFwRPMExecParams = "-Uvh --noscripts --nodeps --replacefiles --replacepkgs --oldpackage";
static const QString gFwRPMExecParams_new = "-Uvh --noscripts --nodeps --reinstall --oldpackage";
static const QString gSwRPMExecParams = "-Uvh --nodeps --replacefiles --replacepkgs --oldpackage";
static const QString gSwRPMExecParams_new = "-Uvh --nodeps --reinstall --oldpackage";
static const QString gqorvasetupParams = "-s";
static const QString gwindowsCompParams = "/s";
static const QString gSwZIPExecParams = "software vib install";
static const QString RPM_EXECUTE_SHELL_SCRIPT = "rpmselfupdate.sh";
static const QString CONSOLE_OUTPUT_LOG = "consolelog.log";
static const QString QORVA_LOG_DIR = "/var/qorva";

// ======================================================================
// Host verification tools (component verifier, IMPORTKEYS)
// ======================================================================

static const QString RPM_COMMAND = "rpm";
static const QString IMPORT_OPTION = "--import";
static const QString CHECKSIG = "--checksig";
static const QString QPI = "-qpi";
static const QString Q = "-q";
static const QString QA_GREP = "-qa | grep";
// Package name under which imported signing keys appear.
static const QString GPG_GPGKEY = "gpg-pubkey";
static const QString GREP_SIGNATURE = "| grep -i signature";
// A good package: the line names an .rpm file, ends in "OK" and holds no "NOT OK".
static const QString RPM_CHECKSIG_REGEX = "^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$";
static const QString SHA512SUM = "sha512sum -c";
static const QString SHA_EXT = ".sha512";
// Digest-list prefixes: the update manager's files, the bundle's unsigned components.
static const QString OSKEL = "oskel";
static const QString KEDRO = "kedro";
static const QString REDIRECT_STANDARD_OUT = "2>&1";
static const QString TAR_COMMAND = "tar";
static const QString TAR_OPTIONS = "-xvf";
static const QString TOUCH_OPTIONS = "--touch";
// Marker of the key import, in VANTIS_INSTALL_PATH.
static const QString GPG_KEY_FILE = ".GPGimportkeys";
static const QString DEV_NULL_REDIRECT = "/dev/null";
static const QString QORVAOSKEL = "qorvaoskel";
static const QString QI = "-qi";
static const QString QA = "-qa";

// ======================================================================
// Update manager
// ======================================================================

// ---- Executables and files (branded and debranded names) ----
static const QString QORVAOSKELBINARY = "qorvaoskel_bin_x64";
static const QString QORVAOSKELBINARY_DEBRANDED = "oskel_bin_x64";
static const QString QORVAOSKELDROPTABLE = "qorvaoskel_drop_table_x64";
static const QString QORVAOSKELMIGRATION = "qorvaoskel_migration_x64";
static const QString QORVAOSKELDROPTABLE_DEBRANDED = "oskel_drop_table_x64";
static const QString QORVAOSKELMIGRATION_DEBRANDED = "oskel_migration_x64";
static const QString QORVAONCFGNAME = "qorvaoncfg";
static const QString QORVAONCFGDLLNAME = "libqorvaoncfg64.so";
static const QString GATHERLOGS_SCRIPT = "gatherlogs.sh";
// The update manager's message catalogue, in the bundle's "assets" folder
// and copied beside the staged update manager.
static const QString OSKEL_REGISTRY_EN = "OSKELRegistryEN.json";
// Name pattern of the build file, whose name carries the version.
static const QString QORVAOSKELBUILDFILENAME = "*oskel*_b*.txt";
// Looked for, ignoring case, in the output of the version query.
static const QString QORVAOSKEL_DESC = "Oskel";
static const QString QORVAOSKEL_TEMP_LOCATION_LINUX = "/tmp/QORVAOSKEL/localhost/";

// ---- Command-line options ----
static const QString QORVAOSKEL_INPUT_FILE_ENC = "-inputfileenc";
static const QString QORVAOSKEL_IGNORE_WARN = "-ignore_warnings";
static const QString QORVAOSKEL_OVERRIDE_DB = "-overridedb";
static const QString QORVAOSKEL_VERSION = "-v";
static const QString QORVAOSKEL_TPMBYPASS = "-tpmbypass";
static const QString QORVAOSKEL_IGNORETPM = "-ignore_tpm";
static const QString QORVAOSKEL_INPUT_FILE = "-inputfile";
static const QString QORVAOSKEL_OPTIONAL_SNMP = "-use_snmp";
static const QString QORVAOSKEL_BINARY_SILENT = "-s";

// ---- Input file: sections and KEY=value lines ----
static const QString OSKEL_INPUTFILE_SECTION_TARGETS = "[TARGETS]";
static const QString OSKEL_INPUTFILE_HOST = "HOST=localhost";
static const QString OSKEL_INPUTFILE_USECURRENTCREDENTIAL = "USECURRENTCREDENTIAL=YES";
static const QString OSKEL_INPUTFILE_SECTION_END = "[END]";
static const QString OSKEL_INPUTFILE_OPTION_BXO_USERNAME = "BXO_USERNAME";
static const QString OSKEL_INPUTFILE_OPTION_BXO_PASSWORD = "BXO_PASSWORD";
static const QString QORVAOSKEL_INPUT_FILENAME_STAGE = "stageinputfile.txt";
static const QString QORVAOSKEL_INPUT_FILENAME_DEPLOY = "deployinputfile.txt";
static const QString QORVAOSKEL_INPUT_FILENAME_VERIFY = "verifyinputfile.txt";
static const QString QORVAOSKEL_USE_LOC = "SOURCEPATH=";
static const QString QORVAOSKEL_INSTALL_REP = "INSTALLED_REPORT=YES";
static const QString QORVAOSKEL_COMBINED_REP = "COMBINED_REPORT=YES";
static const QString QORVAOSKEL_SILENT = "SILENT=YES";
static const QString QORVAOSKEL_REWRITE = "REWRITE=YES";
static const QString QORVAOSKEL_DOWNGRADE = "DOWNGRADE=YES";
static const QString QORVAOSKEL_FORCE_FW = "FORCEROM=YES";
static const QString QORVAOSKEL_FORCE_SW = "FORCESOFTWARE=YES";
static const QString QORVAOSKEL_FORCE_ALL = "FORCEALL=YES";
static const QString QORVAOSKEL_OPTIONAL_WMI = "USEWMI=YES";
static const QString QORVAOSKEL_OPTIONAL_ZARN = "USEZARN=YES";
static const QString QORVAOSKEL_OPTIONAL_NOMGMT = "NOMGMT=YES";
static const QString QORVAOSKEL_REBOOT_ALWAYS = "REBOOTALLOWED=YES";
static const QString QORVAOSKEL_REBOOT_MSG = "REBOOTMESSAGE=";
static const QString QORVAOSKEL_REBOOT_DELAY = "REBOOTDELAY=";

// ======================================================================
// The program itself and its command files
// ======================================================================

// Executable name, and the argument that starts a detached verification run.
static const QString QORVAVANTISNAME = "vantis";
static const QString QORVAVANTISVERIFY = "-verify";
// Relative to the folder of the executable.
static const QString HELP_FILE_NAME = "../doc/OnDemandHelp.txt";
// EXPORTCONFIG appends the date and time of day to this base name.
static const QString EXPORT_CONFIG_DEFAULT_FILE_NAME = "VantisConfiguration";
static const QString EXPORT_SYSTEM_INVENTORY_FILE_NAME = "ExportedSystemInventoryData.json";

// ---- Configuration archives of the configure command ----
// An archive may arrive in numbered pieces; the patterns find either.
static const QString BIOS_ACTUATOR_ZIP = "biosActuatorZIP";
static const QString LOCALSTORAGE_ACTUATOR_ZIP = "localStorageActuatorZIP";
static const QString REGEX_BIOS = "(biosActuatorZIP[0-9]*)";
static const QString REGEX_STORAGE = "(localStorageActuatorZIP[0-9]*)";
static const QString BIOS_ACTUATOR_ZIP_SIG = "biosActuatorZIP.sig";
static const QString LOCALSTORAGE_ACTUATOR_ZIP_SIG = "localStorageActuatorZIP.sig";
