// The simulated controller's external providers seen from a client of its
// own: registration per provider id, the resources that a provider's links
// name, the infrastructure manager's provider, and the gzip uploads to the
// registry and schema stores.
#include <gtest/gtest.h>

#include <string>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "SimRestTest.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using namespace vantis::test::simclient;

constexpr const char *kProviders = "/redfish/v1/Providers/";
// Lower case as in the description's href; a request in other case reaches the same resource.
constexpr const char *kRoot = "/redfish/v1/systems/1/qorvavantis/";
constexpr const char *kSettings = "/redfish/v1/systems/1/qorvavantis/settings/";
constexpr const char *kBaseline = "/redfish/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings/";
// Ends in CRLF because it is sent as a whole header line and may be joined to others, as the gzip
// test does.
const std::string kProviderId = "X-DRAL-RIS-PROVIDER-ID: VANTIS-PROVIDER\r\n";
// Lists only the root. The settings resource below it is served too, without an entry of its own.
const std::string kDescription =
    "{\"Name\":\"Vantis\",\"Resources\":[{\"href\":\"/redfish/v1/systems/1/qorvavantis/\","
    "\"Type\":\"#VANTIS.v2_9_0.VANTIS\"}]}";

class BxoSimProvidersTest : public SimRestTest {
 protected:
  HttpReply registerVantis() { return m_rest->send("POST", kProviders, kDescription, kProviderId); }
  // With -n neither file name nor time goes into the output, so equal input gives equal bytes; -f
  // lets a later call overwrite the .gz of an earlier one. A failed run gives "?".
  std::string gzip(const std::string &bytes) const {
    const std::string file = m_sim.root() + "/upload.json";
    vantis::test::writeFile(file, bytes);
    const auto result = vantis::test::runProgram({"gzip", "-9nf", file});
    return result.exitCode == 0 ? vantis::test::readFile(file + ".gz") : std::string("?");
  }
};

TEST_F(BxoSimProvidersTest, OneProviderPerProviderIdIsKeptAndListed) {
  EXPECT_EQ(m_rest->get(kProviders).body,
            "{\"@odata.id\":\"/redfish/v1/Providers/\",\"Members@odata.count\":0,\"Members\":[]}");
  HttpReply reply = registerVantis();
  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(reply.header("Location"), "/redfish/v1/Providers/VANTIS-PROVIDER/");
  // The reply is the description with its closing brace dropped and the link added as the last
  // field.
  EXPECT_EQ(reply.body, kDescription.substr(0, kDescription.size() - 1) +
                            ",\"@odata.id\":\"/redfish/v1/Providers/VANTIS-PROVIDER/\"}");
  // The same id again updates the provider: 200 instead of 201, and no Location since nothing new
  // was made.
  reply = registerVantis();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Location"), "");
  ASSERT_EQ(
      m_rest->send("POST", kProviders, "{\"Name\":\"other\"}", "X-DRAL-RIS-PROVIDER-ID: OTHER\r\n").status,
      201);
  // Members come sorted by path, not by time of registration: OTHER was added last and is listed
  // first.
  EXPECT_NE(m_rest->get("/redfish/v1/providers")
                .body.find(
                    "\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":\"/redfish/v1/Providers/OTHER/\"},"
                    "{\"@odata.id\":\"/redfish/v1/Providers/VANTIS-PROVIDER/\"}]"),
            std::string::npos);
  // Without the header a POST makes a numbered member, as to any collection.
  EXPECT_EQ(m_rest->send("POST", kProviders, "{\"Name\":\"plain\"}").header("Location"),
            "/redfish/v1/Providers/1/");

  EXPECT_EQ(m_rest->send("POST", kProviders, "[1]", kProviderId).status, 400);
  // The id becomes one segment of the provider's path, so a slash in it is refused.
  EXPECT_EQ(m_rest->send("POST", kProviders, "{}", "X-DRAL-RIS-PROVIDER-ID: a/b\r\n").status, 400);
}

TEST_F(BxoSimProvidersTest, ProvidedResourcesExistWhileListedAndGoWithTheirProvider) {
  // No provider: missing, also for writes.
  EXPECT_EQ(m_rest->get(kRoot).status, 404);
  // The provider id is sent here, so the 404 comes from the missing registration and not from a
  // missing header.
  EXPECT_EQ(m_rest->send("PUT", kRoot, "{\"a\":1}", kProviderId).status, 404);
  ASSERT_EQ(registerVantis().status, 201);
  // Listed, never written: no content.
  for (const char *path : {kRoot, kSettings, "/redfish/v1/Systems/1/QorvaVantis"}) {
    const HttpReply reply = m_rest->get(path);
    EXPECT_EQ(reply.status, 204) << path;
    EXPECT_EQ(reply.body, "");
  }
  // Writes need the provider id.
  EXPECT_EQ(m_rest->send("PUT", kRoot, "{\"a\":1}").status, 400);
  EXPECT_EQ(m_rest->send("PATCH", kRoot, "{\"a\":1}").status, 400);
  // Still 204: the refused writes stored nothing.
  EXPECT_EQ(m_rest->get(kRoot).status, 204);

  // A data set written whole carries the type of its listing.
  HttpReply reply = m_rest->send("PUT", kRoot, "{\"a\":1}", kProviderId);
  ASSERT_EQ(reply.status, 201);
  // The type is added at the end because the body had none.
  EXPECT_EQ(reply.body, "{\"a\":1,\"@odata.type\":\"#VANTIS.v2_9_0.VANTIS\"}");
  ASSERT_EQ(m_rest->send("PUT", kSettings, "{\"b\":2}", kProviderId).status, 201);
  // The settings resource gets the root's listed type with .settings appended.
  EXPECT_EQ(stored(kSettings), "{\"b\":2,\"@odata.type\":\"#VANTIS.v2_9_0.VANTIS.settings\"}");
  ASSERT_EQ(m_rest->send("PUT", kSettings, "{\"@odata.type\":\"#Own\",\"b\":3}", kProviderId).status, 200);
  // A type in the body wins over the listed one, and since PUT replaces the whole document,
  // nothing of the first write stays.
  EXPECT_EQ(stored(kSettings), "{\"@odata.type\":\"#Own\",\"b\":3}");
  ASSERT_EQ(m_rest->send("PATCH", kRoot, "{\"a\":5}", kProviderId).status, 200);
  EXPECT_EQ(m_rest->get(kRoot).body, "{\"a\":5,\"@odata.type\":\"#VANTIS.v2_9_0.VANTIS\"}");

  // Registering again keeps them; deleting the provider takes them along.
  ASSERT_EQ(registerVantis().status, 200);
  EXPECT_EQ(m_rest->get(kRoot).status, 200);
  EXPECT_EQ(m_rest->send("DELETE", "/redfish/v1/Providers/VANTIS-PROVIDER/").status, 204);
  EXPECT_EQ(m_rest->get(kRoot).status, 404);
  EXPECT_EQ(m_rest->get(kSettings).status, 404);
  // The data set is gone from the store, not merely hidden from GET.
  EXPECT_EQ(stored(kSettings), "?");
  ASSERT_EQ(registerVantis().status, 201);
  // Registering anew starts empty: 204, not the content from before the delete.
  EXPECT_EQ(m_rest->get(kSettings).status, 204);
}

TEST_F(BxoSimProvidersTest, InfrastructureManagersProviderServesItsSeededDataSets) {
  const std::string baseline = "{\"InstallState\":{\"State\":\"Pending\"},\"BaselineUri\":\"x\"}";
  // Seeding goes straight to the store, so it works before any provider lists the path.
  ASSERT_TRUE(seed(kBaseline, baseline));
  EXPECT_EQ(m_rest->get(kBaseline).status, 404);  // not listed yet
  ASSERT_TRUE(m_sim.controlOk("infra-manager on"));
  ASSERT_TRUE(m_sim.controlOk("infra-manager on"));  // once only
  HttpReply reply = m_rest->get(kProviders);
  EXPECT_NE(reply.body.find("\"Members@odata.count\":1,"), std::string::npos) << reply.body;
  reply = m_rest->get("/redfish/v1/Providers/QORVATOLLIS-PROVIDER/");
  EXPECT_NE(
      reply.body.find("\"Resources\":[{\"href\":\"/redfish/v1/systems/1/qorvaserversettings/\",\"Type\":"),
      std::string::npos)
      << reply.body;
  EXPECT_EQ(m_rest->get(kBaseline).body, baseline);  // exactly as seeded
  // The id in the header is that of a provider not registered at this point; the write is accepted
  // all the same.
  ASSERT_EQ(m_rest->send("PATCH", kBaseline, "{\"InstallState\":{\"State\":\"Staged\"}}", kProviderId).status,
            200);
  // Nested objects are merged, so State changes and BaselineUri stays.
  EXPECT_EQ(stored(kBaseline), "{\"InstallState\":{\"State\":\"Staged\"},\"BaselineUri\":\"x\"}");
  // The program's provider does not serve the infrastructure manager's data sets.
  ASSERT_EQ(registerVantis().status, 201);
  ASSERT_TRUE(m_sim.controlOk("infra-manager off"));
  EXPECT_EQ(m_rest->get(kBaseline).status, 404);
  // Switching off deletes the seeded data set too; the other provider's root, checked next, is
  // untouched.
  EXPECT_EQ(stored(kBaseline), "?");
  EXPECT_EQ(m_rest->get(kRoot).status, 204);
  EXPECT_FALSE(m_sim.controlOk("infra-manager maybe"));
}

TEST_F(BxoSimProvidersTest, GzipUploadsAreUnpackedCheckedAndStored) {
  const std::string registry = "/redfish/v1/registrystore/registries/en/vantisreg.v2_9_0.vantisreg/";
  const std::string schema = "/redfish/v1/schemastore/jp/VANTIS.v2_9_0.json/";
  const std::string gzipped = "Content-Encoding: gzip\r\n";
  // Little to pack: hex digits of a pseudo-random sequence.
  std::string big = "{\"Messages\":\"";
  // The fixed start value gives the same text on each run. Unsigned arithmetic wraps, so the
  // overflow in the loop is well defined.
  unsigned seed = 12345;
  for (int i = 0; i < 12000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 19 as one hex digit. The first step gives 3554416254, shifted 54236, whose
    // low four bits are 12, so the text begins with c.
    big.push_back("0123456789abcdef"[(seed >> 16) & 15]);
  }
  big += "\"}";
  const std::string packed = gzip(big);
  // 12000 digits of 4 bits each hold about 6000 bytes, so even well packed they stay above this
  // size.
  ASSERT_GT(packed.size(), 3820u);  // sent in a request BLOB, as the host sends large uploads
  HttpReply reply = m_rest->send("PUT", registry, packed, gzipped + kProviderId);
  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(stored(registry), big);
  // The stores take an upload without a provider id, unlike the provided resources.
  EXPECT_EQ(m_rest->send("PUT", registry, packed, gzipped).status, 200);
  ASSERT_EQ(m_rest->send("PUT", schema, gzip("{\"title\":\"VANTIS\"}\n"), gzipped).status, 201);
  // Stored byte for byte as unpacked: the newline at the end is kept.
  EXPECT_EQ(stored(schema), "{\"title\":\"VANTIS\"}\n");

  // In turn: not gzip at all, a stream cut in half, packed text that is not JSON, JSON that is not
  // an object, and a stray byte after a complete stream.
  for (const std::string &bad : {std::string("{\"plain\":1}"), packed.substr(0, packed.size() / 2),
                                 gzip("not json"), gzip("[1,2]"), packed + "x"})
    EXPECT_EQ(m_rest->send("PUT", schema, bad, gzipped).status, 415);
  // None of the refused uploads touched the document stored before.
  EXPECT_EQ(stored(schema), "{\"title\":\"VANTIS\"}\n");
  // Elsewhere gzip is refused as before.
  EXPECT_EQ(m_rest->send("PUT", "/redfish/v1/Things/1/", gzip("{}"), gzipped).status, 415);
}

}  // namespace
