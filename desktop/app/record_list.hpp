#pragma once
// The records of the product, each as the codec reads and writes it (`brimvale-invoke --records`).

#include "core/record_catalogue.hpp"

namespace bv {

// Adds every record that a header of the product declares (and the records inside them).
void list_records(RecordCatalogue& catalogue);

}  // namespace bv
