// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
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

// Rewrites, in a saved TorchScript file, every record whose name ends with suffix (such as
// "code/__torch__.py" or "constants.pkl"); edit receives the record's bytes.
void editRecords(const std::string& path, const std::string& suffix,
                 const std::function<void(std::string&)>& edit);

// Hostile files that a model runtime must survive. A fill model whose code has an expression
// nested in `depth` parentheses: libtorch's parser recurses once per level.
void saveDeeplyNestedModel(const std::string& path, int depth = 10000);
// A compiled (frozen) fill model whose constants record has `count` bytes overwritten at
// `offset` from its start.
void saveCorruptedConstantsModel(const std::string& path, std::size_t offset, std::size_t count);

} // namespace quillo::test
