/*
 * Answers the manager resources over REST and turns each media insert or eject into files that
 * programs on the simulated host can read. install() seeds the documents, then registers route()
 * as the REST hook and controlVerb() for the control verbs. A media PATCH goes to patchMedia(),
 * which stores the document first and, only when that worked, runs detach() for the old medium and
 * attach() for the new one. planVerb() leaves a plan that the next attach() of that drive takes,
 * and attach() leaves a record from which detach() undoes it. These maps and the settings are
 * shared under m_mutex, which is not held during file work.
 */
#include "ManagerService.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "BlobStore.h"
#include "JsonText.h"

namespace bxosim {
namespace {

constexpr const char *kManagers = "/redfish/v1/Managers/";
constexpr const char *kManager = "/redfish/v1/Managers/1/";
constexpr const char *kMediaCollection = "/redfish/v1/Managers/1/VirtualMedia/";
constexpr const char *kDvdMember = "/redfish/v1/Managers/1/VirtualMedia/1/";
constexpr const char *kFloppyMember = "/redfish/v1/Managers/1/VirtualMedia/2/";
constexpr const char *kDateTime = "/redfish/v1/Managers/1/DateTime/";
constexpr const char *kCertificateAuthentication =
    "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
constexpr const char *kBusyMessage = "Maximum number of connections are already established";

// What the host sees of the controller's virtual drives.
constexpr const char *kCdromInfo = "/proc/sys/dev/cdrom/info";
// Stands in for a table that cannot be read. readCdromTable() splits it into the title and an
// empty line, which both stay above the drive names.
constexpr const char *kCdromInfoHeader = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n";
constexpr const char *kDriveNameTag = "drive name:";
constexpr const char *kFloppyFolder = "/media/bxo-floppy";
// attachFloppy() starts its mount line with this name and detach() finds the line by it, so both
// must use the same constant.
constexpr const char *kFloppyDevice = "/dev/sdb";

// Only the path is quoted here. The types must already be a JSON array text, and oem is either
// empty or starts with its own comma.
std::string mediaMember(const std::string &path, const std::string &id, const std::string &types,
                        const std::string &oem) {
  return "{\"@odata.id\":" + json::quote(path) +
         ",\"@odata.type\":\"#VirtualMedia.v1_2_0.VirtualMedia\",\"Id\":\"" + id +
         "\",\"Name\":\"VirtualMedia\",\"MediaTypes\":" + types +
         ",\"Image\":null,\"Inserted\":false,\"WriteProtected\":true" + oem + "}";
}

// Callback of nftw(). A result other than 0 ends the walk, so the first entry that cannot be
// removed leaves the rest in place. remove() takes a folder only when it is empty, hence FTW_DEPTH
// in removeTree(), which visits the contents first.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path);
}

// Removes a tree without following links.
void removeTree(const std::string &path) {
  struct stat info {};
  // lstat() also finds a link whose target is gone, so such a link is still removed.
  if (::lstat(path.c_str(), &info) != 0) return;
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool isDirectory(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool copyFile(const std::string &from, const std::string &to) {
  std::string bytes;
  // The whole file passes through memory; when the read fails, nothing is written to the target.
  return readWholeFile(from, bytes) && writeFileAtomically(to, bytes);
}

std::string lastSegment(const std::string &path) {
  // "/a/boot.iso" gives "boot.iso"; a path ending in a slash gives an empty text, which
  // isPlainSegment() refuses.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts a name that stays one entry of the folder it is appended to. Paths are built from URLs
// and control words, so they go through this check first.
bool isPlainSegment(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The drive names of the CD-ROM table's "drive name:" line, and the lines around it.
struct CdromTable {
  // The drive line is in neither list of lines, because writeCdromTable() builds it anew from the
  // drives.
  std::vector<std::string> before, after, drives;
};

CdromTable readCdromTable(const std::string &file) {
  CdromTable table;
  std::string text;
  if (!readWholeFile(file, text)) text = kCdromInfoHeader;
  std::istringstream lines(text);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    // Only the first such line is taken apart; a second one would go to the lines after it.
    // Without one, all lines count as before, and writing the table adds the drive line at the
    // end.
    if (!found && line.rfind(kDriveNameTag, 0) == 0) {
      found = true;
      // The names may be parted by any run of tabs or spaces: "drive name:\t\tsr1\tsr0" gives sr1,
      // then sr0.
      std::istringstream names(line.substr(std::string(kDriveNameTag).size()));
      std::string name;
      while (names >> name) table.drives.push_back(name);
      continue;
    }
    (found ? table.after : table.before).push_back(line);
  }
  return table;
}

bool writeCdromTable(const std::string &file, const CdromTable &table) {
  std::string text;
  for (const std::string &line : table.before) text += line + "\n";
  // Drives sr1 and sr0 give "drive name:\tsr1\tsr0". With no drives left the tag stays alone on
  // its line, so the next read still finds it.
  text += kDriveNameTag;
  for (const std::string &drive : table.drives) text += "\t" + drive;
  text += "\n";
  for (const std::string &line : table.after) text += line + "\n";
  // The path ends in kCdromInfo, so there is a slash to find. The folders are made because a fresh
  // path root need not have them.
  const auto slash = file.rfind('/');
  return makeDirectories(file.substr(0, slash)) && writeFileAtomically(file, text);
}

// The fake mount's listing without the line of that device.
bool dropTableLine(const std::string &file, const std::string &device) {
  std::string text;
  // Without a readable table there is no line to drop, which counts as success.
  if (!readWholeFile(file, text)) return true;
  std::istringstream lines(text);
  std::string line, kept;
  // The space after the device belongs to the match, so dropping /dev/sr1 keeps the line of
  // /dev/sr10.
  while (std::getline(lines, line))
    if (line.rfind(device + " ", 0) != 0) kept += line + "\n";
  return writeFileAtomically(file, kept);
}

std::optional<long long> signedNumber(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The number must reach the end of the text: "-3600" is taken, "12x" is not. Leading spaces and
  // a sign are accepted by strtoll().
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

// Both arguments are kept as references and must outlive this object.
ManagerService::ManagerService(const SimConfig &config, RestService &rest)
    : m_config(config), m_rest(rest), m_collections(rest.store()) {}

void ManagerService::install(Control &control) {
  ResourceStore &store = m_rest.store();
  m_collections.add(
      kManagers,
      "{\"@odata.id\":\"/redfish/v1/Managers/\",\"@odata.type\":\"#ManagerCollection."
      "ManagerCollection\",\"Name\":\"Managers\",\"Members@odata.count\":1,\"Members\":[{\"@odata."
      "id\":\"/redfish/v1/Managers/1/\"}]}");
  seedDocument(
      store, kManager,
      "{\"@odata.id\":\"/redfish/v1/Managers/1/\",\"@odata.type\":\"#Manager.v1_5_1.Manager\",\"Id\":"
      "\"1\",\"Name\":\"Manager\",\"VirtualMedia\":{\"@odata.id\":\"/redfish/v1/Managers/1/"
      "VirtualMedia/\"},\"DateTime\":{\"@odata.id\":\"/redfish/v1/Managers/1/DateTime/\"}}");
  m_collections.add(kMediaCollection,
                    "{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/\",\"@odata.type\":"
                    "\"#VirtualMediaCollection.VirtualMediaCollection\",\"Name\":\"Virtual Media Services\","
                    "\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":\"/redfish/v1/Managers/1/"
                    "VirtualMedia/1/\"},{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/2/\"}]}");
  // Only the DVD member carries the Oem part with the boot setting; the floppy member passes an
  // empty text for it.
  seedDocument(store, kDvdMember,
               mediaMember(kDvdMember, "1", "[\"CD\",\"DVD\"]",
                           ",\"Oem\":{\"Qorva\":{\"BootOnNextServerReset\":false}}"));
  seedDocument(store, kFloppyMember, mediaMember(kFloppyMember, "2", "[\"Floppy\",\"USBStick\"]", ""));
  seedDocument(store, kDateTime,
               "{\"@odata.id\":\"/redfish/v1/Managers/1/DateTime/\",\"DateTime\":\"\","
               "\"DateTimeLocalOffset\":\"+00:00\"}");
  seedDocument(store, kCertificateAuthentication,
               "{\"@odata.id\":\"/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/\","
               "\"CertificateLoginEnabled\":false,\"StrictCACModeEnabled\":false}");
  // The hook and the verbs below capture this object, so it must stay alive and in place for as
  // long as either can be called.
  m_rest.addRouteHook([this](const HttpRequestText &request) { return route(request); });
  for (const char *verb : {"clock-set", "vmedia-busy", "vmedia-host", "media-put"}) {
    // Each handler owns a copy of its verb's name and passes it on, which lets controlVerb() serve
    // all four.
    const std::string name = verb;
    control.addVerb(name,
                    [this, name](const std::vector<std::string> &words) { return controlVerb(name, words); });
  }
}

std::optional<HttpReplyText> ManagerService::route(const HttpRequestText &request) {
  // The collections are asked first; the clock and the media members are compared only when they
  // give no reply.
  if (auto collection = m_collections.serve(request)) return collection;
  const std::string key = ResourceStore::keyOf(request.path);
  if (request.method == "GET" && key == ResourceStore::keyOf(kDateTime)) {
    // The clock is computed for a GET only while its document is stored; after a DELETE this hook
    // gives no reply for it.
    const std::optional<Resource> stored = m_rest.store().get(request.path);
    if (stored) return dateTime(*stored);
  }
  // Only PATCH of the two media members is taken over here. An empty result means that this hook
  // does not answer the request.
  if (request.method == "PATCH" && key == ResourceStore::keyOf(kDvdMember))
    return patchMedia(request, Drive::Dvd);
  if (request.method == "PATCH" && key == ResourceStore::keyOf(kFloppyMember))
    return patchMedia(request, Drive::Floppy);
  return std::nullopt;
}

std::string ManagerService::clockText() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A fixed text is returned just as it was set, without being read as a time, and it wins over
  // the offset.
  if (m_fixedTime) return *m_fixedTime;
  // With an offset of 3600, a host time of 10:00:00 UTC is answered as 11:00:00Z.
  const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(m_offsetSeconds);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The format gives 20 characters for a four-digit year, so the text and its end fit.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

HttpReplyText ManagerService::dateTime(const Resource &resource) {
  auto members = json::objectMembers(resource.document);
  if (!members) return RestService::errorText(500, "InternalError", "The clock document is broken");
  // The time goes into the reply only. The stored document keeps its own DateTime, which a GET
  // through this method therefore does not show.
  json::setMember(*members, "DateTime", json::quote(clockText()));
  Resource reply = resource;
  reply.document = json::objectText(*members);
  return RestService::documentText(200, reply);
}

HttpReplyText ManagerService::patchMedia(const HttpRequestText &request, Drive drive) {
  // A body that is not an object leaves both members and image empty and takes the plain PATCH
  // path. Once image is set, members is set too, which the code below relies on.
  auto members = json::objectMembers(request.body);
  const auto image = members ? json::memberValue(*members, "Image") : std::nullopt;
  if (!image) return m_rest.storeReply(request);  // no insert or eject: a plain PATCH
  // Member values are JSON text as written, so the string "null" arrives with its quotes and is
  // not mistaken for an eject.
  const bool eject = *image == "null";
  // An eject gets an empty URL just to pass the check below; it is not used after that.
  const std::optional<std::string> url =
      eject ? std::optional<std::string>(std::string()) : json::stringValue(*image);
  if (!url) return RestService::errorText(400, "PropertyValueTypeError", "Image must be a text or null");
  // The busy setting is tested before anything is stored, so a refused insert changes neither the
  // document nor the host. Ejects are not refused.
  if (!eject) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy) return RestService::errorText(400, "GeneralError", kBusyMessage);
  }
  // Inserted always follows Image, replacing the first value the client may have sent for it.
  json::setMember(*members, "Inserted", eject ? "false" : "true");
  HttpRequestText changed = request;
  changed.body = json::objectText(*members);
  HttpReplyText reply = m_rest.storeReply(changed);
  // Unless the store accepted the PATCH, the host keeps its old medium and the plan stays for a
  // later insert.
  if (reply.status != 200) return reply;
  // The old medium goes first even when another one is inserted over it. This frees its drive
  // name, so a replaced sr0 can become sr0 again.
  detach(drive);
  if (!eject) attach(drive, *url);
  return reply;
}

std::string ManagerService::fakeDir() const {
  const char *dir = std::getenv("VANTIS_FAKE_DIR");
  // An empty variable counts as unset. It is read anew at each call, so it must not change between
  // an insert and its eject, or the eject would look for its files elsewhere.
  return dir != nullptr && *dir != '\0' ? std::string(dir) : m_config.root + "/fake";
}

std::optional<std::string> ManagerService::resolveImage(const std::string &imageUrl) const {
  std::string path;
  if (imageUrl.rfind("file://", 0) == 0) {
    path = imageUrl.substr(7);
    if (path.empty() || path[0] != '/') return std::nullopt;
  } else {
    // The query and the trailing slashes go before the name is taken: "host/images/boot.iso?x=1"
    // gives "boot.iso", looked up in STATE/media.
    std::string bare = imageUrl.substr(0, imageUrl.find_first_of("?#"));
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    const std::string name = lastSegment(bare);
    if (!isPlainSegment(name)) return std::nullopt;
    path = m_config.stateDir + "/media/" + name;
  }
  // A folder is accepted as well, since media-put can make a floppy as a folder of files.
  if (!isDirectory(path) && !isRegularFile(path)) return std::nullopt;
  return path;
}

void ManagerService::attach(Drive drive, const std::string &imageUrl) {
  HostPlan plan;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto planned = m_plans.find(drive);
    if (planned != m_plans.end()) {
      plan = planned->second;
      // The plan is spent here, before the host work, even if that work then fails.
      m_plans.erase(planned);
    }
  }
  // A planned image passes through the same rules as a URL from the PATCH.
  const std::optional<std::string> image = resolveImage(plan.image.empty() ? imageUrl : plan.image);
  bool done = true;
  // A DVD drive appears even when no image was found, as a drive without a medium. A floppy has
  // nothing to show without its files, so then nothing is made or recorded.
  if (drive == Drive::Dvd)
    attachDvd(image, plan, done);
  else if (image)
    attachFloppy(image, plan, done);
  // The PATCH was already stored and its reply made, so an incomplete host side is only reported
  // on standard error.
  if (!done)
    std::cerr << "bxo-sim: the host side of the inserted medium " << imageUrl << " is incomplete"
              << std::endl;
}

namespace {

// The lowest srN that neither the CD-ROM table nor /sys/block knows.
std::string freeDriveName(const std::string &root, const std::vector<std::string> &listed) {
  // With sr0 in the table and a folder for sr1 in /sys/block, the answer is sr2. The loop ends
  // because the names in use are finite.
  for (int n = 0;; ++n) {
    const std::string candidate = "sr" + std::to_string(n);
    bool used = isDirectory(root + "/sys/block/" + candidate);
    for (const std::string &name : listed) used = used || name == candidate;
    if (!used) return candidate;
  }
}

bool writeDriveIdentity(const std::string &root, const std::string &name, const std::string &vendor) {
  // This folder also marks the name as taken for the next freeDriveName().
  const std::string deviceDir = root + "/sys/block/" + name + "/device";
  return makeDirectories(deviceDir) && writeFileAtomically(deviceDir + "/vendor", vendor + "\n") &&
         writeFileAtomically(deviceDir + "/model", "Virtual DVD-ROM\n");
}

bool appendTableLine(const std::string &fakeDir, const std::string &line) {
  std::string table;
  const std::string tableFile = fakeDir + "/mount/table";
  // The result is not needed: a missing table leaves the text empty, and the new line becomes its
  // first.
  readWholeFile(tableFile, table);
  return makeDirectories(fakeDir + "/mount") && writeFileAtomically(tableFile, table + line + "\n");
}

}  // namespace

void ManagerService::attachDvd(const std::optional<std::string> &image, const HostPlan &plan, bool &done) {
  const std::string infoFile = m_config.root + kCdromInfo;
  CdromTable table = readCdromTable(infoFile);
  HostSide side;
  side.attached = true;
  side.dvdName = freeDriveName(m_config.root, table.drives);
  // The kernel lists the newest drive first; a decoy comes before it.
  table.drives.insert(table.drives.begin(), side.dvdName);
  // Here and below, a step written before "&& done" runs even after an earlier failure, so the
  // host side gets as complete as it can.
  done = writeDriveIdentity(m_config.root, side.dvdName, plan.vendor);
  if (plan.decoy) {
    // The new drive is already listed, so the decoy gets another name. On an empty host the drive
    // is sr0, the decoy sr1, and the table reads sr1, sr0.
    side.decoyName = freeDriveName(m_config.root, table.drives);
    table.drives.insert(table.drives.begin(), side.decoyName);
    done = writeDriveIdentity(m_config.root, side.decoyName, *plan.decoy) && done;
  }
  done = writeCdromTable(infoFile, table) && done;
  // Only an image file becomes a medium. With a folder, or no image, the drive stays but gets no
  // file in mount/devices.
  if (image && isRegularFile(*image))
    done = done && makeDirectories(fakeDir() + "/mount/devices") &&
           writeFileAtomically(fakeDir() + "/mount/devices/" + side.dvdName, *image + "\n");
  // A host that mounts media itself: the folder's contents are the test's.
  if (!plan.automount.empty())
    done = appendTableLine(fakeDir(), "/dev/" + side.dvdName + " on " + m_config.root + plan.automount +
                                          " type iso9660 (ro)") &&
           done;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded even when a step failed, so the eject still takes back whatever was made.
  m_hostSide[Drive::Dvd] = side;
}

// The image must hold a value, which attach() checks before the call.
void ManagerService::attachFloppy(const std::optional<std::string> &image, const HostPlan &plan, bool &done) {
  // A floppy is seen mounted with its files; an image file is its one file.
  HostSide side;
  side.attached = true;
  side.floppyFolder = m_config.root + (plan.usbmount.empty() ? std::string(kFloppyFolder) : plan.usbmount);
  const std::string &folder = side.floppyFolder;
  done = makeDirectories(folder);
  if (isRegularFile(*image)) {
    done = done && copyFile(*image, folder + "/" + lastSegment(*image));
  } else if (DIR *dir = ::opendir(image->c_str())) {
    // Only regular files directly in the folder are copied; subfolders, "." and ".." fail the test
    // below. One failed copy does not stop the others.
    while (const dirent *entry = ::readdir(dir)) {
      const std::string from = *image + "/" + entry->d_name;
      if (isRegularFile(from)) done = copyFile(from, folder + "/" + entry->d_name) && done;
    }
    ::closedir(dir);
  }
  // The mount line is added even after a failed copy, and the folder in it includes the path root.
  done = appendTableLine(fakeDir(), std::string(kFloppyDevice) + " on " + folder + " type vfat (rw,usb)") &&
         done;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hostSide[Drive::Floppy] = side;
}

void ManagerService::detach(Drive drive) {
  HostSide side;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The record is taken and reset under one lock, so a second eject finds nothing to undo. A
    // drive that was never used gets an empty record here.
    side = m_hostSide[drive];
    m_hostSide[drive] = HostSide();
  }
  if (!side.attached) return;
  if (drive == Drive::Floppy) {
    // The folder goes with everything in it, including files put there after the insert.
    removeTree(side.floppyFolder);
    dropTableLine(fakeDir() + "/mount/table", kFloppyDevice);
    return;
  }
  const std::string infoFile = m_config.root + kCdromInfo;
  CdromTable table = readCdromTable(infoFile);
  std::vector<std::string> kept;
  // Without a decoy its name is empty, which matches no entry because names read from the table
  // are never empty.
  for (const std::string &entry : table.drives)
    if (entry != side.dvdName && entry != side.decoyName) kept.push_back(entry);
  table.drives = kept;
  writeCdromTable(infoFile, table);
  for (const std::string &name : {side.dvdName, side.decoyName}) {
    // An empty name would make the path below /sys/block/ itself and remove all drives, so it must
    // be skipped.
    if (name.empty()) continue;
    removeTree(m_config.root + "/sys/block/" + name);
    ::unlink((fakeDir() + "/mount/devices/" + name).c_str());
  }
  // Only the DVD drive can have a mount line, never the decoy. Without an automount there is no
  // such line and the table keeps its lines.
  dropTableLine(fakeDir() + "/mount/table", "/dev/" + side.dvdName);
}

namespace {

// A folder under the path root: absolute, at least one segment, no "." or "..".
bool isRootedFolder(const std::string &path) {
  // The root alone and a trailing slash are refused here; a double slash as in "/a//b" fails below
  // as an empty segment. The rule matters because detach() removes the usbmount folder as a whole
  // tree.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  std::istringstream segments(path.substr(1));
  std::string segment;
  while (std::getline(segments, segment, '/'))
    if (!isPlainSegment(segment)) return false;
  return true;
}

}  // namespace

// vmedia-host KIND [image=FILE] [vendor=TEXT] [decoy=TEXT] [automount=DIR] [usbmount=DIR]
std::string ManagerService::planVerb(const std::vector<std::string> &words) {
  const char *usage =
      "error usage: vmedia-host DVD|Floppy [image=FILE] [vendor=TEXT] [decoy=TEXT] [automount=DIR] "
      "[usbmount=DIR]";
  if (words.empty()) return usage;
  const bool dvd = words[0] == "DVD";
  if (!dvd && words[0] != "Floppy") return usage;
  HostPlan plan;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto equals = words[i].find('=');
    // Values are percent-decoded so that they can hold spaces. A word without "=" and a value that
    // does not decode both end in the usage text.
    const auto value =
        equals == std::string::npos ? std::nullopt : percentDecode(words[i].substr(equals + 1));
    if (!value) return usage;
    const std::string key = words[i].substr(0, equals);
    // An empty image value matches no branch and ends in the usage text, whereas an empty vendor
    // or decoy is accepted.
    if (key == "image" && !value->empty()) {
      plan.image = (*value)[0] == '/' ? "file://" + *value : *value;
    } else if (key == "vendor" && dvd) {
      plan.vendor = *value;
    } else if (key == "decoy" && dvd) {
      plan.decoy = *value;
    } else if ((key == "automount" && dvd) || (key == "usbmount" && !dvd)) {
      if (!isRootedFolder(*value)) return "error " + key + " must be an absolute folder without . or ..";
      (dvd ? plan.automount : plan.usbmount) = *value;
    } else {
      return usage;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // The plan is stored only after every word was accepted, and it replaces an earlier one whole.
  // "vmedia-host DVD" alone therefore brings the defaults back.
  m_plans[dvd ? Drive::Dvd : Drive::Floppy] = plan;
  return "ok";
}

std::string ManagerService::controlVerb(const std::string &verb, const std::vector<std::string> &words) {
  if (verb == "clock-set") {
    const auto word = words.size() == 1 ? percentDecode(words[0]) : std::nullopt;
    if (!word || word->empty()) return "error usage: clock-set TIME | clock-set offset=N";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (word->rfind("offset=", 0) == 0) {
      const auto offset = signedNumber(word->substr(7));
      if (!offset) return "error invalid clock offset";
      m_offsetSeconds = *offset;
      // Without this reset a text set earlier would still win in clockText() and hide the offset.
      m_fixedTime.reset();
    } else {
      m_fixedTime = *word;
    }
    return "ok";
  }
  if (verb == "vmedia-host") return planVerb(words);
  if (verb == "vmedia-busy") {
    const std::string mode = words.size() == 1 ? words[0] : std::string();
    if (mode != "on" && mode != "off") return "error usage: vmedia-busy on|off";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = mode == "on";
    return "ok";
  }
  // media-put NAME [HEX]: NAME is a file, or a folder (a floppy) and one of its files.
  const auto name = !words.empty() && words.size() <= 2 ? percentDecode(words[0]) : std::nullopt;
  // Without HEX the text is empty and decodes to no bytes, so an empty file is written. This part
  // runs for whatever verb was not handled above, so a new verb needs its test before it.
  const auto bytes = fromHex(words.size() == 2 ? words[1] : std::string());
  if (!name || !bytes) return "error usage: media-put NAME [HEX]";
  // The split is at the first slash: "disk/a.txt" gives folder "disk" and file "a.txt". In "a/b/c"
  // the file part is "b/c", which is refused, so one folder level is the limit.
  const auto slash = name->find('/');
  const std::string folder = slash == std::string::npos ? std::string() : name->substr(0, slash);
  const std::string file = slash == std::string::npos ? *name : name->substr(slash + 1);
  // The slash is tested as well as the folder, because "/a.txt" has an empty folder part and must
  // not pass as a plain file name.
  if (!isPlainSegment(file) || (slash != std::string::npos && !isPlainSegment(folder)))
    return "error invalid media name";
  const std::string dir = m_config.stateDir + "/media" + (folder.empty() ? "" : "/" + folder);
  if (!makeDirectories(dir) ||
      !writeFileAtomically(dir + "/" + file, std::string(bytes->begin(), bytes->end())))
    return "error cannot write the media file";
  return "ok";
}

}  // namespace bxosim
