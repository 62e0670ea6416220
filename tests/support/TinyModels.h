#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quillo::test {

// Saves a TorchScript module defined from TorchScript source (the body of a class: methods
// such as "def forward(self, image, mask): ..."). Tests build every model they use this way.
// Integer attributes are registered before the source is defined, so that it may read them
// (e.g. self.input_size).
void saveScriptModule(const std::string& path, const std::string& source,
                      const std::map<std::string, std::int64_t>& intAttributes = {});

// A module with forward(self, image, mask) that paints the masked area in one colour
// (r, g, b in 0..1) and keeps the rest: mask * colour + (1 - mask) * image.
void saveFillModel(const std::string& path, float r = 0.0f, float g = 1.0f, float b = 0.0f);

// A module whose forward(self, image, mask) returns one colour (r, g, b in 0..1) everywhere,
// whatever it is given.
void saveConstantModel(const std::string& path, float r, float g, float b);

} // namespace quillo::test
