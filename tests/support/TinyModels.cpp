#include "TinyModels.h"

#include <sstream>
#include <torch/script.h>

namespace quillo::test {

void saveScriptModule(const std::string& path, const std::string& source) {
    torch::jit::Module module("TinyModel");
    module.define(source);
    module.save(path);
}

void saveScriptModule(const std::string& path, const std::string& source,
                      const std::map<std::string, std::int64_t>& intAttributes) {
    torch::jit::Module module("TinyModel");
    for (const auto& [name, value] : intAttributes) {
        module.register_attribute(name, c10::IntType::get(), value);
    }
    module.define(source);
    module.save(path);
}

void saveConstantModel(const std::string& path, float r, float g, float b) {
    std::ostringstream src;
    // Always with a decimal point: a list mixing 0 and 0.5 is no tensor literal in TorchScript.
    src << std::showpoint << "def forward(self, image, mask):\n"
        << "    colour = torch.tensor([" << r << ", " << g << ", " << b << "]).view(1, 3, 1, 1)\n"
        << "    return torch.zeros_like(image) + colour\n";
    saveScriptModule(path, src.str());
}

void saveFillModel(const std::string& path, float r, float g, float b) {
    std::ostringstream src;
    src << "def forward(self, image, mask):\n"
        << "    colour = torch.tensor([" << r << ", " << g << ", " << b << "]).view(1, 3, 1, 1)\n"
        << "    return mask * colour + (1.0 - mask) * image\n";
    saveScriptModule(path, src.str());
}

} // namespace quillo::test
