#include "input/row_reader.h"

namespace input {

void RowReader::ReadImageRow() {
    (void)run_;
    (void)fits_;
    (void)dos_;  // placeholder until the row reader lands
}

void RowReader::RewindImage() {}

}  // namespace input
