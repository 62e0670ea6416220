// SPDX-License-Identifier: GPL-3.0-or-later
// forged_engine: stands in for quillo-engine and answers a load with a 2 x 2 model taking an
// image and a mask and returning a tensor, and every prediction with the forged reply that
// QUILLO_FORGED_REPLY names: what a model that took over the engine could send.
#include "engine/EngineWire.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace quillo;
using Bytes = std::vector<std::uint8_t>;

Bytes okOutput(const ModelOutput& out) {
    wire::Writer w;
    w.u8(std::uint8_t(wire::Reply::ok));
    w.output(out);
    return w.bytes();
}

ModelOutput filled() {
    ModelOutput out;
    out.kind = ModelReturns::tensor;
    out.tensor = TensorData{{1, 3, 2, 2}, std::vector<float>(12, 0.5f)};
    return out;
}

// The reply to a prediction; false when it is a raw frame header written here.
bool forged(const std::string& name, Bytes& reply) {
    if (name == "good") {
        reply = okOutput(filled());
    } else if (name == "unknown-status") {
        reply = okOutput(filled());
        reply[0] = 7;
    } else if (name == "empty") {
        reply = {};
    } else if (name == "truncated") {
        reply = okOutput(filled());
        reply.resize(reply.size() - 3);
    } else if (name == "trailing") {
        reply = okOutput(filled());
        reply.push_back(0);
    } else if (name == "tuple-for-a-tensor") {
        ModelOutput out;
        out.kind = ModelReturns::tuple;
        out.tuple = {filled().tensor};
        reply = okOutput(out);
    } else if (name == "error-truncated") {
        wire::Writer w;
        w.u8(std::uint8_t(wire::Reply::error));
        w.u32(1000);
        reply = w.bytes();
    } else if (name == "oversized") {
        const std::uint8_t header[4] = {0xff, 0xff, 0xff, 0xff};
        if (write(STDOUT_FILENO, header, sizeof header) != sizeof header) {
            std::exit(1);
        }
        return false;
    }
    return true;
}

} // namespace

int main() {
    const char* name = std::getenv("QUILLO_FORGED_REPLY");
    Bytes request;
    while (wire::readFrame(STDIN_FILENO, request) == wire::Transfer::done && !request.empty()) {
        Bytes reply;
        switch (wire::Request(request[0])) {
        case wire::Request::load: {
            wire::Description d;
            d.signature.tensorInputs = {"image", "mask"};
            d.signature.returns = ModelReturns::tensor;
            d.intAttributes = {{"input_size", 2}};
            wire::Writer w;
            w.u8(std::uint8_t(wire::Reply::ok));
            w.description(d);
            reply = w.bytes();
            break;
        }
        case wire::Request::predict:
            if (!forged(name ? name : "good", reply)) {
                continue;
            }
            break;
        default:
            return 0;
        }
        if (wire::writeFrame(STDOUT_FILENO, reply) != wire::Transfer::done) {
            return 1;
        }
    }
    return 0;
}
