// make-smbios-image: writes a synthetic SMBIOS device-node image for tests
// and for the simulator's fixture folder.
//
//   make-smbios-image OUT [--tpm STATUS] [--system MANUFACTURER PRODUCT]
//
// STATUS is the TPM status byte (for example 1 enabled, 2 disabled); without
// --tpm the image has no TPM status record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "SmbiosImage.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make-smbios-image OUT [--tpm STATUS] [--system MANUFACTURER PRODUCT]\n");
    return 2;
  }
  std::vector<smbiosimage::Record> records;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tpm") == 0 && i + 1 < argc) {
      char *end = nullptr;
      const long status = std::strtol(argv[++i], &end, 0);
      if (end == argv[i] || *end != '\0' || status < 0 || status > 255) {
        std::fprintf(stderr, "make-smbios-image: bad TPM status %s\n", argv[i]);
        return 2;
      }
      records.push_back(smbiosimage::tpmStatus(static_cast<std::uint8_t>(status)));
    } else if (std::strcmp(argv[i], "--system") == 0 && i + 2 < argc) {
      smbiosimage::Record system;
      system.type = 1;
      system.handle = 0x0100;
      system.body = smbiosimage::body(27, {{4, 1}, {5, 2}});
      system.strings = {argv[i + 1], argv[i + 2]};
      records.push_back(system);
      i += 2;
    } else {
      std::fprintf(stderr, "make-smbios-image: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  records.push_back(smbiosimage::endOfTable());
  const auto image = smbiosimage::nodeImage(smbiosimage::table(records));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "make-smbios-image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
