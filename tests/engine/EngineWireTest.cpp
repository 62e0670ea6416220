// SPDX-License-Identifier: GPL-3.0-or-later
// The messages between the client and quillo-engine: every byte the client reads comes from
// another process, which a damaged model may have taken over, so the reader is checked against
// what it must refuse as well as what it must read back.
#include "engine/EngineWire.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillo::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two missing tensors are the same. The shape is compared as well as the values, since 2 x 3 and 3
// x 2 hold equally many.
bool same(const std::optional<TensorData>& a, const std::optional<TensorData>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->shape == b->shape && a->values == b->values));
}

// The sizes are compared first: the loops below walk both sides in step and test only one of them
// for its end.
bool sameOutput(const ModelOutput& a, const ModelOutput& b) {
    if (a.kind != b.kind || a.forwardSeconds != b.forwardSeconds || !same(a.tensor, b.tensor) ||
        a.tuple.size() != b.tuple.size() || a.dict.size() != b.dict.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.tuple.size(); ++i) {
        if (!same(a.tuple[i], b.tuple[i])) {
            return false;
        }
    }
    for (auto x = a.dict.begin(), y = b.dict.begin(); x != a.dict.end(); ++x, ++y) {
        if (x->first != y->first || !same(x->second, y->second)) {
            return false;
        }
    }
    return true;
}

// Takes the Writer method as a pointer to member, so outputs, descriptions and tensors share one
// helper.
template <typename T> Bytes encoded(const T& value, void (Writer::*write)(const T&)) {
    Writer w;
    (w.*write)(value);
    return w.bytes();
}

// The reader's words for why bytes are refused, or "" when they read whole.
std::string refusal(const Bytes& bytes, const std::function<void(Reader&)>& read) {
    try {
        Reader r(bytes);
        read(r);
        // Reading may succeed and still leave bytes over. end() turns those into a refusal too.
        r.end();
    } catch (const MalformedMessage& e) {
        return e.what();
    }
    return {};
}

// The values read are dropped, as these readers are only used to see whether the bytes are
// refused.
const auto readOutput = [](Reader& r) { r.output(); };
const auto readDescription = [](Reader& r) { r.description(); };
const auto readTensor = [](Reader& r) { r.tensor(); };

// One output for each kind and for the shapes that are easy to get wrong.
// ImpossibleFieldsAreRefused picks entries 0 and 3 by position, so new ones belong at the end.
std::vector<ModelOutput> outputs() {
    std::vector<ModelOutput> all;
    ModelOutput empty;
    empty.kind = ModelReturns::tensor;
    empty.tensor = TensorData{{0}, {}};
    all.push_back(empty);
    ModelOutput zeroDimension;
    zeroDimension.kind = ModelReturns::tensor;
    // 2 x 0 x 3 is 0, so there are no values although two dimensions aren't zero.
    zeroDimension.tensor = TensorData{{2, 0, 3}, {}};
    zeroDimension.forwardSeconds = 0.25;
    all.push_back(zeroDimension);
    ModelOutput scalar;
    scalar.kind = ModelReturns::tensor;
    // No dimensions at all is a scalar: the empty product is 1, so it holds one value.
    scalar.tensor = TensorData{{}, {1.5f}};
    all.push_back(scalar);
    ModelOutput tuple;
    tuple.kind = ModelReturns::tuple;
    // Missing elements on both sides of the tensor show that each keeps its place.
    tuple.tuple = {std::nullopt, TensorData{{1, 3, 1, 2}, {1, 2, 3, 4, 5, 6}}, std::nullopt};
    all.push_back(tuple);
    ModelOutput dict;
    dict.kind = ModelReturns::dict;
    dict.dict = {{"", std::nullopt}, {"output", TensorData{{2}, {-1.0f, 0.5f}}}};
    all.push_back(dict);
    all.push_back(ModelOutput{}); // forward returned nothing usable
    return all;
}

Description description() {
    Description d;
    d.signature.tensorInputs = {"image", "mask", ""};
    d.signature.returns = ModelReturns::tuple;
    d.signature.firstTensorInTuple = 2;
    // The negative value shows that the sign survives the trip.
    d.intAttributes = {{"input_size", 512}, {"negative", -7}};
    d.threads = 15;
    return d;
}

TEST(EngineWire, OutputsAndDescriptionsReadBackAsWritten) {
    for (const ModelOutput& out : outputs()) {
        const Bytes bytes = encoded(out, &Writer::output);
        Reader r(bytes);
        EXPECT_TRUE(sameOutput(r.output(), out)) << int(out.kind);
        // The reader must have used every byte, or the next field of a longer message would be
        // read from the wrong place.
        EXPECT_TRUE(r.atEnd());
    }
    const Description d = description();
    const Bytes bytes = encoded(d, &Writer::description);
    Reader r(bytes);
    const Description back = r.description();
    EXPECT_EQ(back.signature.tensorInputs, d.signature.tensorInputs);
    EXPECT_EQ(back.signature.returns, d.signature.returns);
    EXPECT_EQ(back.signature.firstTensorInTuple, d.signature.firstTensorInTuple);
    EXPECT_EQ(back.intAttributes, d.intAttributes);
    EXPECT_EQ(back.threads, d.threads);
    EXPECT_TRUE(r.atEnd());
}

// The writers size their buffers by it before they write.
TEST(EngineWire, ATensorsSizeIsKnownBeforeItIsWritten) {
    for (const TensorData& t : {TensorData{{}, {}}, TensorData{{0, 4}, {}},
                                TensorData{{2, 3}, std::vector<float>(6, 1.5f)}}) {
        // For the 2 x 3 tensor that is 4 bytes for the number of dimensions, 16 for the
        // dimensions, 8 for the number of values and 24 for the floats: 52 in all.
        EXPECT_EQ(encoded(t, &Writer::tensor).size(), Writer::tensorBytes(t));
    }
}

TEST(EngineWire, EveryTruncationIsRefused) {
    std::vector<std::pair<Bytes, std::function<void(Reader&)>>> messages;
    for (const ModelOutput& out : outputs()) {
        messages.emplace_back(encoded(out, &Writer::output), readOutput);
    }
    messages.emplace_back(encoded(description(), &Writer::description), readDescription);
    for (const auto& [bytes, read] : messages) {
        // The whole message has to read first. Only then is it the cut that makes the prefixes
        // fail.
        ASSERT_EQ(refusal(bytes, read), "");
        // Every prefix, so every boundary between fields and every place inside one.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const Bytes prefix(bytes.begin(), bytes.begin() + long(n));
            EXPECT_EQ(refusal(prefix, read), "it ends early") << n << " of " << bytes.size();
        }
        Bytes longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(refusal(longer, read), "bytes after its end");
    }
}

// A tensor's header: its dimensions, then the number of values it claims to hold.
Bytes tensorHeader(const std::vector<std::int64_t>& shape, std::int64_t values) {
    // Shape and count are given separately, so that a test can make them contradict each other. No
    // values follow the header.
    Writer w;
    w.u32(std::uint32_t(shape.size()));
    for (const std::int64_t d : shape) {
        w.i64(d);
    }
    w.i64(values);
    return w.bytes();
}

TEST(EngineWire, ImpossibleFieldsAreRefused) {
    const Bytes good = encoded(outputs()[3], &Writer::output);
    Bytes unknownKind = good;
    // The kind is the first byte. One above dict is unknown only while dict is the last of the
    // kinds.
    unknownKind[0] = std::uint8_t(ModelReturns::dict) + 1;
    Bytes unknownMarker = encoded(outputs()[0], &Writer::output);
    // One byte of kind and eight of forwardSeconds come first, so the marker is at index 9.
    unknownMarker[1 + sizeof(double)] = 2; // the marker of the returned tensor
    Bytes negativeThreads = encoded(description(), &Writer::description);
    // The number of threads is the last field and four bytes long, so it can be cut off and
    // replaced by -1.
    negativeThreads.resize(negativeThreads.size() - 4);
    Writer minusOne;
    minusOne.u32(std::uint32_t(-1));
    negativeThreads.insert(negativeThreads.end(), minusOne.bytes().begin(), minusOne.bytes().end());
    Bytes manyValues = tensorHeader({2}, 2);
    // Eight zero bytes are the two floats the header promises. This case must be accepted, which
    // shows that the headers built here are otherwise right.
    manyValues.resize(manyValues.size() + 2 * sizeof(float));
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(Reader&)> read;
        const char* says;
    };
    // Each case spoils one thing. A 2 x 3 tensor claiming 5 values misses its 6. The one with 1 <<
    // 20 values agrees with its shape, but would need 4 MiB that aren't there. The string's length
    // bytes are read lowest first, giving 2147483647, with one byte behind them.
    const std::vector<Case> cases = {
        {"unknown output kind", unknownKind, readOutput, "an unknown kind of output"},
        {"unknown tensor marker", unknownMarker, readOutput, "an unknown tensor marker"},
        {"threads", negativeThreads, readDescription, "an impossible number of threads"},
        {"negative dimension", tensorHeader({2, -3}, 6), readTensor, "a tensor of negative size"},
        {"values for another shape", tensorHeader({2, 3}, 5), readTensor,
         "a tensor that doesn't match its shape"},
        // 2^32 x 2^32 wraps to 0 in 64 bits: a product taken without care takes it for empty.
        {"shape overflows", tensorHeader({std::int64_t(1) << 32, std::int64_t(1) << 32}, 0),
         readTensor, "a tensor that doesn't match its shape"},
        {"values beyond the message", tensorHeader({1 << 20}, 1 << 20), readTensor,
         "it ends early"},
        {"a string longer than the message", Bytes{0xff, 0xff, 0xff, 0x7f, 'a'},
         [](Reader& r) { r.str(); }, "it ends early"},
        {"well formed", manyValues, readTensor, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.bytes, c.read), c.says) << c.name;
    }
}

// Frames through a pipe, as the engine's socket carries them.
class EngineWireFrames : public ::testing::Test {
protected:
    // A test writes its frames first and reads them afterwards on the same thread, so they must
    // fit into the pipe's buffer.
    void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
    void TearDown() override {
        close(fds[0]);
        if (fds[1] >= 0) {
            close(fds[1]);
        }
    }
    // Sends the bytes as they are, without the length that writeFrame puts in front, so a test can
    // make up its own header.
    void send(const Bytes& bytes) {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeWriter() {
        close(fds[1]);
        // Marks the end as closed. TearDown would otherwise close the number again, and by then it
        // could belong to another file.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST_F(EngineWireFrames, AFrameReadsBackAndTheStreamsEndIsClosed) {
    const Bytes payload = {1, 2, 3, 0, 255};
    ASSERT_EQ(writeFrame(fds[1], payload), Transfer::done);
    // A frame without content is still a frame, and must read back as done and not as the end of
    // the stream.
    ASSERT_EQ(writeFrame(fds[1], {}), Transfer::done);
    // While the write end is open, the third read below would wait for more instead of seeing the
    // end.
    closeWriter();
    Bytes back;
    EXPECT_EQ(readFrame(fds[0], back), Transfer::done);
    EXPECT_EQ(back, payload);
    EXPECT_EQ(readFrame(fds[0], back), Transfer::done);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(readFrame(fds[0], back), Transfer::closed);
}

TEST_F(EngineWireFrames, AHeaderAboveTheMaximumIsRefusedBeforeAnythingIsAllocated) {
    const std::uint32_t size = maxFrame + 1;
    // The length goes out as four bytes, lowest first.
    send({std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
          std::uint8_t(size >> 24)});
    Bytes back;
    // The write end is still open and no payload comes, so the refusal has to follow from the
    // header alone or this read would hang.
    EXPECT_EQ(readFrame(fds[0], back), Transfer::oversized);
    EXPECT_LT(back.capacity(), std::size_t(maxFrame));
}

TEST_F(EngineWireFrames, AFrameCutShortIsClosedHavingTakenNoMoreMemoryThanWhatCame) {
    // Half a gigabyte promised, two bytes sent.
    send({0, 0, 0, 0x20, 1, 2});
    closeWriter();
    Bytes back;
    EXPECT_EQ(readFrame(fds[0], back), Transfer::closed);
    // The buffer stays below 1 MiB although 536870912 bytes were announced, so it must grow with
    // what arrives and not with what the header says.
    EXPECT_LT(back.capacity(), std::size_t(1) << 20);
}

} // namespace
} // namespace quillo::wire
