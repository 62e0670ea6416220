// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TinyModels.h"

#include <caffe2/serialize/inline_container.h>
#include <sstream>
#include <torch/csrc/jit/api/module.h>
#include <torch/script.h>
#include <vector>

namespace quillo::test {

// Builds small TorchScript modules from source text, saves them to disk, and damages some of the
// saved files on purpose. The colour models write their numbers into generated source and go
// through saveScriptModule. The damaged ones are saved as working models first and then passed to
// editRecords, which reads the whole archive into memory and writes it again at the same path.
// Nothing is kept between calls except the file at path. Exceptions from libtorch are not caught
// here and reach the caller.
void saveScriptModule(const std::string& path, const std::string& source,
                      const std::map<std::string, std::int64_t>& intAttributes) {
    torch::jit::Module module("TinyModel");
    for (const auto& [name, value] : intAttributes) {
        module.register_attribute(name, c10::IntType::get(), value);
    }
    module.define(source);
    module.save(path);
}

namespace {
// forward(self, image, mask) computing `result` from `colour`, a [1, 3, 1, 1] tensor.
void saveColourModel(const std::string& path, float r, float g, float b, const char* result) {
    // With showpoint, 0 is printed as 0.00000 and 0.5 as 0.500000. result is pasted in as code, so
    // it may use image, mask and colour.
    std::ostringstream src;
    // Always with a decimal point: a list mixing 0 and 0.5 is no tensor literal in TorchScript.
    src << std::showpoint << "def forward(self, image, mask):\n"
        << "    colour = torch.tensor([" << r << ", " << g << ", " << b << "]).view(1, 3, 1, 1)\n"
        << "    return " << result << "\n";
    saveScriptModule(path, src.str());
}
} // namespace

void saveConstantModel(const std::string& path, float r, float g, float b) {
    // zeros_like gives the sum the size of image, over which colour is broadcast; colour alone
    // would come back as a single pixel.
    saveColourModel(path, r, g, b, "torch.zeros_like(image) + colour");
}

void saveFillModel(const std::string& path, float r, float g, float b) {
    // A mask of 1 gives colour, 0 gives image, and 0.25 mixes one quarter colour with three
    // quarters image.
    saveColourModel(path, r, g, b, "mask * colour + (1.0 - mask) * image");
}

void editRecords(const std::string& path, const std::string& suffix,
                 const std::function<void(std::string&)>& edit) {
    std::vector<std::pair<std::string, std::string>> records;
    std::uint64_t version = 0;
    {
        // The reader is confined to this block so that it is gone before the writer opens the same
        // path; records holds its own copies of the bytes.
        caffe2::serialize::PyTorchStreamReader reader(path);
        version = reader.version();
        for (const std::string& name : reader.getAllRecords()) {
            // The writer adds the version records of its own.
            if (name == "version" || name == ".data/version") {
                continue;
            }
            auto [data, size] = reader.getRecord(name);
            std::string bytes(static_cast<const char*>(data.get()), size);
            // The length test comes first because the subtraction below would wrap around for a
            // name shorter than suffix.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                edit(bytes);
            }
            records.emplace_back(name, std::move(bytes));
        }
    }
    caffe2::serialize::PyTorchStreamWriter writer(path);
    writer.setMinVersion(version);
    for (const auto& [name, bytes] : records) {
        writer.writeRecord(name, bytes.data(), bytes.size());
    }
    writer.writeEndOfFile();
}

void saveDeeplyNestedModel(const std::string& path, int depth) {
    saveFillModel(path);
    editRecords(path, "code/__torch__.py", [depth](std::string& code) {
        const std::size_t at = code.find("return ");
        if (at == std::string::npos) {
            return;
        }
        // 7 is the length of "return ". With depth 2, "return x" becomes "return ((x))".
        const std::size_t start = at + 7;
        const std::size_t end = code.find('\n', start);
        code = code.substr(0, start) + std::string(std::size_t(depth), '(') +
               code.substr(start, end - start) + std::string(std::size_t(depth), ')') +
               code.substr(end);
    });
}

void saveCorruptedConstantsModel(const std::string& path, std::size_t offset, std::size_t count) {
    torch::jit::Module module("TinyModel");
    module.register_parameter("weight", torch::full({1, 3, 1, 1}, 0.5f), false);
    module.define("def forward(self, image, mask):\n"
                  "    return mask * self.weight + (1.0 - mask) * image\n");
    // freeze refuses a module in training mode. It turns weight into a constant, which is what
    // puts it in the constants record.
    module.eval();
    torch::jit::freeze(module).save(path);
    editRecords(path, "constants.pkl", [offset, count](std::string& bytes) {
        // The second test stops at the record's end: in 10 bytes, offset 8 and count 5 change only
        // bytes 8 and 9.
        for (std::size_t i = offset; i < offset + count && i < bytes.size(); ++i) {
            bytes[i] = char(0xff);
        }
    });
}

} // namespace quillo::test
