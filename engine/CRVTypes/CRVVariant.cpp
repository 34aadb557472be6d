/*
 * Converts between TCRVValue and TCRVVariant. TCRVValue is a loose value: null, bool, int64,
 * double, narrow or wide text, or bytes. TCRVVariant holds a base type, a null flag and the byte
 * image of the value. CRVMakeVariant encodes through AllocMemAndSetData, which chooses an encoder
 * by type family, and CRVVariantValue decodes the image back. CRVCastVariant chains the two to
 * change a variant's type. CRVWriteVariantToField copies an image into a fixed-size field and cuts
 * text only at a character boundary. Values the encoders refuse, and types with no decoder, raise
 * 30054.
 */
#include "CRVTypes/CRVVariant.h"

#include "CRVExcept/CRVExcept.h"
#include "CRVTypes/CRVDateTime.h"
#include "CRVTypes/CRVExtended.h"
#include "CRVTypes/CRVText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using B = TCRVBaseFieldType;

// Used both in error messages and by EncodeText to turn non-text values into text. For example,
// true gives "True", and a double gives to_chars' shortest form, such as "2.5".
std::string Describe(const TCRVValue& value) {
    struct {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            return std::string(buf, r.ptr);
        }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const std::u16string& v) const { return CRVUtf16ToUtf8(v); }
        std::string operator()(const std::vector<std::byte>& v) const {
            // Appended piece by piece: "(" + std::string&& makes GCC 12 at -O3 warn falsely
            // (-Wrestrict) inside the standard library's insert.
            std::string text = "(";
            text += std::to_string(v.size());
            text += " bytes)";
            return text;
        }
    } visitor;
    return std::visit(visitor, value);
}

[[noreturn]] void CannotConvert(const TCRVValue& value, TCRVBaseFieldType type) {
    CRVRaiseText(30054, "Cannot convert value '%s' to data type '%s'", Describe(value), BftToStr(type));
}

// Removes spaces and tabs at both ends. All-blank text gives an empty string, which the parsers
// below refuse.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes only bool, integer, double and narrow text; wide text, bytes and null return false. Text
// must parse completely: " 2.5 " gives 2.5, but "2.5x" fails.
bool ToDouble(const TCRVValue& value, double& out) {
    if (const auto* v = std::get_if<bool>(&value))
        return out = *v ? 1 : 0, true;
    if (const auto* v = std::get_if<std::int64_t>(&value))
        return out = static_cast<double>(*v), true;
    if (const auto* v = std::get_if<double>(&value))
        return out = *v, true;
    if (const auto* v = std::get_if<std::string>(&value)) {
        const std::string t = Trimmed(*v);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty();
    }
    return false;
}

bool ToInt64(const TCRVValue& value, std::int64_t& out) {
    if (const auto* v = std::get_if<bool>(&value))
        return out = *v ? 1 : 0, true;
    if (const auto* v = std::get_if<std::int64_t>(&value))
        return out = *v, true;
    if (const auto* v = std::get_if<double>(&value)) {
        // Only whole doubles strictly inside plus or minus 2^63 pass, so 2.5 and 1e19 both fail
        // and the cast cannot overflow.
        if (!(std::trunc(*v) == *v && std::fabs(*v) < 9.2233720368547758e18))
            return false;
        return out = static_cast<std::int64_t>(*v), true;
    }
    if (const auto* v = std::get_if<std::string>(&value)) {
        const std::string t = Trimmed(*v);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty();
    }
    return false;
}

// Copies the host byte image of v, which is sizeof(T) bytes long.
template <typename T> std::vector<std::byte> Bytes(T v) {
    std::vector<std::byte> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

// Copies at most data.size() bytes; the rest of v stays zero, so an empty image reads as 0.
template <typename T> T Load(const std::vector<std::byte>& data) {
    T v{};
    std::memcpy(&v, data.data(), std::min(sizeof(T), data.size()));
    return v;
}

std::vector<std::byte> EncodeInteger(TCRVBaseFieldType type, const TCRVValue& value) {
    std::int64_t v = 0;
    if (!ToInt64(value, v))
        CannotConvert(value, type);
    // Signed 64-bit has no case below and keeps the full range.
    std::int64_t lo = INT64_MIN;
    std::int64_t hi = INT64_MAX;
    switch (type) {
    case B::bftSignedInt8:
        lo = INT8_MIN, hi = INT8_MAX;
        break;
    case B::bftSignedInt16:
        lo = INT16_MIN, hi = INT16_MAX;
        break;
    case B::bftSignedInt32:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
    case B::bftUnsignedInt8:
        lo = 0, hi = UINT8_MAX;
        break;
    case B::bftUnsignedInt16:
        lo = 0, hi = UINT16_MAX;
        break;
    case B::bftUnsignedInt32:
        lo = 0, hi = UINT32_MAX;
        break;
    default:
        break;
    }
    if (v < lo || v > hi)
        CannotConvert(value, type);
    // For example, 300 as bftUnsignedInt16 passes the range check. The image 2C 01 00… is then cut
    // to the type's 2-byte size.
    std::vector<std::byte> out = Bytes(v); // little-endian: the low bytes come first
    out.resize(static_cast<std::size_t>(GetDataSizeInMemory(type, 0)));
    return out;
}

// Narrow text is used as it is, and numbers, bools and wide text go through Describe. Bytes and
// null are refused.
std::vector<std::byte> EncodeText(TCRVBaseFieldType type, const TCRVValue& value) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&value))
        text = *s;
    else if (std::holds_alternative<std::vector<std::byte>>(value) ||
             std::holds_alternative<std::monostate>(value))
        CannotConvert(value, type);
    else
        text = Describe(value);
    if (IsWideStringFieldType(type)) {
        std::u16string wide;
        if (const auto* w = std::get_if<std::u16string>(&value))
            wide = *w;
        else
            wide = CRVUtf8ToUtf16(text);
        // Each unit is written low byte first, with a zero unit at the end: "ab" takes 6 bytes.
        std::vector<std::byte> out((wide.size() + 1) * 2);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            out[2 * i] = static_cast<std::byte>(wide[i] & 0xFF);
            out[2 * i + 1] = static_cast<std::byte>(wide[i] >> 8);
        }
        return out;
    }
    // The vector starts zeroed, so its extra last byte ends the text.
    std::vector<std::byte> out(text.size() + 1);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

std::vector<std::byte> EncodeFloat(TCRVBaseFieldType type, const TCRVValue& value) {
    double v = 0;
    if (!ToDouble(value, v))
        CannotConvert(value, type);
    // Double, Currency and any other type reaching here are stored as an 8-byte double.
    switch (type) {
    case B::bftSingle:
        return Bytes(static_cast<float>(v));
    case B::bftExtended: {
        std::vector<std::byte> out(CRVExtendedSize);
        CRVDoubleToExtended(v, std::span<std::byte, CRVExtendedSize>(out.data(), CRVExtendedSize));
        return out;
    }
    case B::bftDate:
        return Bytes(DateToCRVDate(v));
    case B::bftTime:
        return Bytes(TimeToCRVTime(v));
    case B::bftDateTime:
        return Bytes(DateTimeToCRVDateTime(v));
    default:
        return Bytes(v);
    }
}

std::u16string DecodeWide(const std::vector<std::byte>& data) {
    std::u16string out;
    // Reads whole two-byte units up to the first zero unit; an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto unit =
            static_cast<char16_t>(static_cast<unsigned>(data[i]) | (static_cast<unsigned>(data[i + 1]) << 8));
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

} // namespace

// Types not listed here, or bytes given a value that is not bytes, fall through to the final
// CannotConvert.
std::vector<std::byte> AllocMemAndSetData(TCRVBaseFieldType type, const TCRVValue& value) {
    switch (type) {
    case B::bftChar:
    case B::bftVarchar:
    case B::bftWideChar:
    case B::bftWideVarchar:
        return EncodeText(type, value);
    case B::bftSignedInt8:
    case B::bftSignedInt16:
    case B::bftSignedInt32:
    case B::bftSignedInt64:
    case B::bftUnsignedInt8:
    case B::bftUnsignedInt16:
    case B::bftUnsignedInt32:
        return EncodeInteger(type, value);
    case B::bftSingle:
    case B::bftDouble:
    case B::bftExtended:
    case B::bftCurrency:
    case B::bftDate:
    case B::bftTime:
    case B::bftDateTime:
        return EncodeFloat(type, value);
    case B::bftLogical: {
        std::int64_t v = 0;
        if (!ToInt64(value, v))
            CannotConvert(value, type);
        // Any nonzero number becomes 1. Text that does not parse, such as "yes", is refused.
        return Bytes(static_cast<std::uint16_t>(v != 0 ? 1 : 0));
    }
    case B::bftBytes:
    case B::bftVarBytes:
        // A zero byte is appended; CRVVariantValue drops the last byte when it reads the value
        // back.
        if (const auto* bytes = std::get_if<std::vector<std::byte>>(&value)) {
            std::vector<std::byte> out(*bytes);
            out.push_back(std::byte{0});
            return out;
        }
        break;
    default:
        break;
    }
    CannotConvert(value, type);
}

// Null and empty text, narrow or wide, both give a null variant of the type, so no variant holds
// an empty string.
TCRVVariant CRVMakeVariant(TCRVBaseFieldType type, const TCRVValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return TCRVVariant::Null(type);
    const auto* text = std::get_if<std::string>(&value);
    const auto* wide = std::get_if<std::u16string>(&value);
    if ((text && text->empty()) || (wide && wide->empty()))
        return TCRVVariant::Null(type);
    return {type, false, AllocMemAndSetData(type, value)};
}

TCRVValue CRVVariantValue(const TCRVVariant& variant) {
    if (variant.IsNull)
        return std::monostate{};
    const auto& d = variant.Data;
    switch (variant.DataType) {
    case B::bftChar:
    case B::bftVarchar: {
        // Stops at the first zero byte, or at the end of the image when there is none.
        const auto end = std::find(d.begin(), d.end(), std::byte{0});
        return std::string(reinterpret_cast<const char*>(d.data()),
                           static_cast<std::size_t>(end - d.begin()));
    }
    case B::bftWideChar:
    case B::bftWideVarchar:
        return DecodeWide(d);
    case B::bftSignedInt8:
        return std::int64_t{Load<std::int8_t>(d)};
    case B::bftSignedInt16:
        return std::int64_t{Load<std::int16_t>(d)};
    case B::bftSignedInt32:
        return std::int64_t{Load<std::int32_t>(d)};
    case B::bftSignedInt64:
        return Load<std::int64_t>(d);
    case B::bftUnsignedInt8:
        return std::int64_t{Load<std::uint8_t>(d)};
    case B::bftUnsignedInt16:
        return std::int64_t{Load<std::uint16_t>(d)};
    case B::bftUnsignedInt32:
        return std::int64_t{Load<std::uint32_t>(d)};
    case B::bftSingle:
        return double{Load<float>(d)};
    case B::bftDouble:
    case B::bftCurrency:
        return Load<double>(d);
    case B::bftExtended: {
        std::byte raw[CRVExtendedSize] = {};
        std::memcpy(raw, d.data(), std::min(d.size(), CRVExtendedSize));
        return CRVExtendedToDouble(raw);
    }
    case B::bftDate:
        return CRVDateToDate(Load<std::int32_t>(d));
    case B::bftTime:
        return CRVTimeToTime(Load<std::int32_t>(d));
    case B::bftDateTime:
        return CRVDateTimeToDateTime(Load<TCRVDateTime>(d));
    case B::bftLogical:
        return Load<std::uint16_t>(d) != 0;
    case B::bftBytes:
    case B::bftVarBytes:
        // Drops the last byte, which the encoder appended; an empty image gives an empty vector.
        return std::vector<std::byte>(d.begin(), d.empty() ? d.end() : d.end() - 1);
    default:
        break;
    }
    CRVRaiseText(30054, "Cannot read a value of data type '%s'", BftToStr(variant.DataType));
}

// The same type returns a copy without decoding. Otherwise the value goes round through TCRVValue,
// so a refused cast raises 30054 and an empty text result becomes null.
TCRVVariant CRVCastVariant(const TCRVVariant& variant, TCRVBaseFieldType type) {
    if (variant.DataType == type)
        return variant;
    return CRVMakeVariant(type, CRVVariantValue(variant));
}

void CRVWriteVariantToField(const TCRVVariant& variant, std::span<std::byte> dest) {
    // Copies the common prefix and zero-fills the rest. The cutting below runs only when a string
    // image was longer than dest.
    const std::size_t count = std::min(dest.size(), variant.Data.size());
    std::copy_n(variant.Data.begin(), count, dest.begin());
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(count), dest.end(), std::byte{0});
    if (variant.Data.size() <= dest.size() || !IsStringFieldType(variant.DataType))
        return;
    if (IsWideStringFieldType(variant.DataType)) {
        // For example, with a 7-byte dest: 7 / 2 = 3, and (3 - 1) * 2 = 4. Two units are kept and
        // bytes 4 to 6 are zeroed.
        std::size_t end = (dest.size() / 2 - 1) * 2; // room for the zero unit
        const auto unitAt = [&](std::size_t i) {
            return static_cast<unsigned>(dest[i]) | (static_cast<unsigned>(dest[i + 1]) << 8);
        };
        // A high surrogate as the last kept unit would lose its pair, so it is dropped as well.
        if (end >= 2 && unitAt(end - 2) >= 0xD800 && unitAt(end - 2) <= 0xDBFF) // no lone high surrogate
            end -= 2;
        std::fill(dest.begin() + static_cast<std::ptrdiff_t>(end), dest.end(), std::byte{0});
    } else {
        std::size_t end = dest.size() - 1; // room for the zero byte
        if (end > 0) {
            // For example, "ab" followed by a three-byte character, with a 5-byte dest: end is 4,
            // and the walk goes from 3 back to the lead byte at 2. Since 2 + 3 > 4, end becomes 2
            // and "ab" is kept.
            std::size_t start = end - 1; // back to the start of the last kept character
            while (start > 0 && (static_cast<unsigned>(dest[start]) & 0xC0) == 0x80)
                --start;
            if (start + CRVUtf8SequenceLength(static_cast<unsigned char>(dest[start])) > end)
                end = start;
        }
        std::fill(dest.begin() + static_cast<std::ptrdiff_t>(end), dest.end(), std::byte{0});
    }
}
