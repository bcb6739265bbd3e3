#pragma once
#include <stdexcept>
#include <string>

namespace service {

// A failed SQLite call; the message names the SQLite error.
class SqlError : public std::runtime_error {
public:
    SqlError(const std::string& what, int code) : std::runtime_error(what), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

}  // namespace service
