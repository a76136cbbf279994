// The request a program gives the FITS decoder in its arguments, and the limit of threads it
// passes on (GREYVIEW_THREADS): every field read back as written, and the arguments of another
// version or out of range refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/cores.h"
#include "host/fits_client/decoder_protocol.h"

namespace {

namespace decoder = host::decoder;

TEST(DecoderRequest, ReadsBackAsWritten) {
    const decoder::Request sent{.output = decoder::Output::kPhysical,
                                .hdu = 3,
                                .plane = 7,
                                .header = true,
                                .parent = 4321,
                                .threads = 2};
    decoder::Request read;
    std::string why;
    ASSERT_TRUE(decoder::ParseRequestArguments(decoder::RequestArguments(sent), read, why)) << why;
    EXPECT_EQ(read.output, sent.output);
    EXPECT_EQ(read.hdu, sent.hdu);
    EXPECT_EQ(read.plane, sent.plane);
    EXPECT_EQ(read.header, sent.header);
    EXPECT_EQ(read.parent, sent.parent);
    EXPECT_EQ(read.threads, sent.threads);
}

TEST(DecoderRequest, RefusesAnotherVersionAndThreadsOutOfRange) {
    decoder::Request read;
    std::string why;
    // The request of the version before, which had no limit of threads.
    const std::vector<std::string> older = {"--protocol=1", "--output=pixels16", "--hdu=0",
                                            "--plane=1",    "--header=0",        "--parent=1"};
    EXPECT_FALSE(decoder::ParseRequestArguments(older, read, why));
    EXPECT_NE(why.find("protocol " + std::to_string(decoder::kProtocolVersion)), std::string::npos)
        << why;
    std::vector<std::string> arguments = decoder::RequestArguments({});
    arguments.back() = "--threads=" + std::to_string(decoder::kMaxThreads + 1);
    EXPECT_FALSE(decoder::ParseRequestArguments(arguments, read, why));
    arguments.back() = "--threads=-1";
    EXPECT_FALSE(decoder::ParseRequestArguments(arguments, read, why));
}

TEST(UsableCores, KeepToTheLimitUntilItIsLifted) {
    const unsigned cores = host::UsableCores();
    host::LimitUsableCores(1);
    EXPECT_EQ(host::UsableCores(), 1u);
    host::LimitUsableCores(cores + 5);
    EXPECT_EQ(host::UsableCores(), cores);
    host::LimitUsableCores(0);
    EXPECT_EQ(host::UsableCores(), cores);
}

}  // namespace
