// The narrow view of the application handle that the engine needs: emit a named event with a
// JSON payload to the page, or say why not. The shell's application handle provides it.
#pragma once

#include <memory>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual Status emit(std::string_view event, const Json& payload) = 0;
};

using EmitterRef = std::shared_ptr<EventEmitter>;

}  // namespace velmora
