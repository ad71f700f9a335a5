#pragma once
// The controller's manager resources: the managers collection with manager
// 1, its virtual media (member 1 for CD and DVD, member 2 for floppy and USB
// stick), its clock and its certificate-login settings. They are stored at
// start when missing, so a test may read, change or delete them like any
// other document.
//
// Virtual media: a PATCH with `Image` inserts that image, `"Image": null`
// ejects it (`Inserted` follows). The host then sees what a server sees when
// its controller attaches a medium, made under the path root: a DVD drive
// srN in the kernel's CD-ROM table and in /sys/block, whose medium the fake
// `mount` finds in its fixture `mount/devices/srN`; a floppy's files in
// /media/bxo-floppy with its line in the fake `mount`'s `mount/table`.
// An image is `file://PATH`, else the URL's last segment in STATE/media.
//
// Control requests:
//   clock-set TIME           the clock answers this text (percent-encoded) from now on
//   clock-set offset=N       the host's UTC time plus N seconds (the default, N = 0)
//   vmedia-busy on|off       inserts are refused: no free connection
//   media-put NAME [HEX]     an image file in STATE/media (NAME: FILE or FOLDER/FILE)
//   vmedia-host KIND [image=FILE] [vendor=TEXT] [decoy=TEXT] [automount=DIR] [usbmount=DIR]
//                            how the host sees the next successful insert of that kind

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Control.h"
#include "FixedCollections.h"
#include "RestService.h"
#include "SimConfig.h"

namespace bxosim {

class ManagerService {
 public:
  ManagerService(const SimConfig &config, RestService &rest);
  // Stores the resources that are missing and adds the hook and the verbs.
  void install(Control &control);

 private:
  enum class Drive { Dvd, Floppy };
  std::optional<HttpReplyText> route(const HttpRequestText &request);
  HttpReplyText dateTime(const Resource &resource);
  HttpReplyText patchMedia(const HttpRequestText &request, Drive drive);
  std::string controlVerb(const std::string &verb, const std::vector<std::string> &words);

  // How the host is to see the next successful insert of a kind.
  struct HostPlan {
    std::string image;  // in place of the URL's image
    std::string vendor = "Qorva";
    std::optional<std::string> decoy;  // vendor of a drive listed before the new one
    std::string automount;             // folder under the root the host mounts the DVD on itself
    std::string usbmount;              // folder under the root of the floppy's files
  };
  // What an insert added on the host, for its eject to take back.
  struct HostSide {
    bool attached = false;
    std::string dvdName, decoyName;  // drive names
    std::string floppyFolder;        // the floppy's folder, as made
  };

  // Host side of an inserted medium; the image as resolved (empty: none).
  void attach(Drive drive, const std::string &imageUrl);
  void attachDvd(const std::optional<std::string> &image, const HostPlan &plan, bool &done);
  void attachFloppy(const std::optional<std::string> &image, const HostPlan &plan, bool &done);
  void detach(Drive drive);
  std::string planVerb(const std::vector<std::string> &words);
  std::optional<std::string> resolveImage(const std::string &imageUrl) const;
  std::string fakeDir() const;
  std::string clockText();

  const SimConfig &m_config;
  RestService &m_rest;
  FixedCollections m_collections;

  std::mutex m_mutex;  // the settings below, shared with the control requests
  bool m_busy = false;
  std::optional<std::string> m_fixedTime;
  long long m_offsetSeconds = 0;
  std::map<Drive, HostSide> m_hostSide;
  std::map<Drive, HostPlan> m_plans;  // consumed by the next successful insert
};

}  // namespace bxosim
