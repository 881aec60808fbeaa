#pragma once

// A small writer of PDF files for tests and benchmarks: objects numbered in the order
// they are added, and a cross-reference table with the byte offset of each.

#include <cstdio>
#include <string>
#include <vector>

namespace korvane::testing {

class PdfWriter {
 public:
  // Adds an object and answers its number.
  size_t object(const std::string& body) {
    offsets_.push_back(out_.size());
    out_ += std::to_string(offsets_.size()) + " 0 obj\n" + body + "\nendobj\n";
    return offsets_.size();
  }
  size_t next_number() const { return offsets_.size() + 1; }

  // The document, with object 1 as its catalogue.
  std::string finish() {
    size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }

 private:
  std::string out_ = "%PDF-1.4\n";
  std::vector<size_t> offsets_;
};

}  // namespace korvane::testing
