#pragma once
// Shared pieces of the crypto tests: hex texts, files of bytes, and the
// openssl command line run as a child for fixtures and cross-checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "qorvasrv/Init.h"

namespace cryptotest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string &hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string toHex(const std::uint8_t *data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}
inline std::string toHex(const Bytes &bytes) {
  return toHex(bytes.data(), bytes.size());
}

inline Bytes asBytes(const std::string &text) {
  return Bytes(text.begin(), text.end());
}
inline std::string asText(const Bytes &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline Bytes readBytes(const std::string &path) {
  return asBytes(vantis::test::readFile(path));
}
inline void writeBytes(const std::string &path, const Bytes &bytes) {
  vantis::test::writeFile(path, asText(bytes));
}

// Runs "openssl <args>"; a failure stops the test with the tool's output.
inline std::string runOpenssl(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const vantis::test::ChildResult result = vantis::test::runProgram(argv);
  std::string command;
  for (const auto &arg : argv) command += arg + " ";
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
  return result.output;
}

// Every crypto test starts from a loaded back end.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qorvasrv::crypto::Initialize(), 0); }
};

}  // namespace cryptotest
