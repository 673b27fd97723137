/*
 * Gives names to the numbers that identify stored objects and their properties. The first group is
 * matched against Object::jcid, the second holds the ids that the PropertySet lookups take. In
 * both, the high bits describe how the thing is stored, so a value can be checked against the way
 * it is read. Some names, such as kInkData and kPictureContainer, occur in both groups with
 * different values, and as both are plain 32-bit integers the compiler does not notice a mix-up.
 */
#pragma once
// Object classes (JCIDs) and property ids of the OneNote object model.
#include <cstdint>

namespace onenote_reader {

namespace jcid {
// The low 16 bits number the class and the bits above them are flags for its storage form.
inline constexpr std::uint32_t kToc = 0x00020001;
inline constexpr std::uint32_t kSectionNode = 0x00060007;
inline constexpr std::uint32_t kPageSeriesNode = 0x00060008;
inline constexpr std::uint32_t kPageNode = 0x0006000B;
inline constexpr std::uint32_t kOutlineNode = 0x0006000C;
inline constexpr std::uint32_t kOutlineElementNode = 0x0006000D;
inline constexpr std::uint32_t kRichTextNode = 0x0006000E;
inline constexpr std::uint32_t kImageNode = 0x00060011;
inline constexpr std::uint32_t kNumberListNode = 0x00060012;
inline constexpr std::uint32_t kInkContainer = 0x00060014;
inline constexpr std::uint32_t kOutlineGroup = 0x00060019;
inline constexpr std::uint32_t kTableNode = 0x00060022;
inline constexpr std::uint32_t kTableRowNode = 0x00060023;
inline constexpr std::uint32_t kTableCellNode = 0x00060024;
inline constexpr std::uint32_t kTitleNode = 0x0006002C;
inline constexpr std::uint32_t kPageMetaData = 0x00020030;
inline constexpr std::uint32_t kSectionMetaData = 0x00020031;
inline constexpr std::uint32_t kEmbeddedFileNode = 0x00060035;
// Carries the bit 0x00080000 that Object::is_file_data tests, as kPictureContainer does, so the
// payload belongs in Object::file rather than in properties.
inline constexpr std::uint32_t kEmbeddedFileContainer = 0x00080036;
inline constexpr std::uint32_t kPageManifestNode = 0x00060037;
inline constexpr std::uint32_t kPictureContainer = 0x00080039;
inline constexpr std::uint32_t kInkData = 0x0002003B;
inline constexpr std::uint32_t kInkStroke = 0x00020047;
inline constexpr std::uint32_t kStrokeProperties = 0x00120048;
inline constexpr std::uint32_t kParagraphStyle = 0x0012004D;
inline constexpr std::uint32_t kNoteTagDefinition = 0x00120043;
}  // namespace jcid

namespace prop {
// Bits 26 to 30 hold the PropType: 0x24001C20 >> 26 is 9, ObjectIds, so this value is a list of
// object references. Bit 31 is clear in these constants because Property::id is kept with that bit
// cleared; an id with it set would not match.
inline constexpr std::uint32_t kElementChildNodes = 0x24001C20;
inline constexpr std::uint32_t kContentChildNodes = 0x24001C1F;
// Type 11, SpaceIds: these children are whole object spaces, so they come from spaces() and are
// then looked up through Store::space, not among the objects of the current space.
inline constexpr std::uint32_t kChildGraphSpaceElementNodes = 0x2C001D63;
inline constexpr std::uint32_t kMetaDataObjectsAboveGraphSpace = 0x24003442;
inline constexpr std::uint32_t kStructureElementChildNodes = 0x24001D5F;
inline constexpr std::uint32_t kListNodes = 0x24001C26;
inline constexpr std::uint32_t kTocChildren = 0x24001CF6;
inline constexpr std::uint32_t kCachedTitleString = 0x1C001CF3;
inline constexpr std::uint32_t kPageLevel = 0x14001DFF;
inline constexpr std::uint32_t kIsTitleDate = 0x08001CB5;
inline constexpr std::uint32_t kIsTitleTime = 0x08001C87;
inline constexpr std::uint32_t kTopologyCreationTimeStamp = 0x18001C65;
// Four bytes wide, while kTopologyCreationTimeStamp has type 6, eight bytes. The two times
// therefore cannot share one decoding.
inline constexpr std::uint32_t kLastModifiedTime = 0x14001D7A;
inline constexpr std::uint32_t kNotebookColor = 0x14001CBE;
inline constexpr std::uint32_t kFolderChildFilename = 0x1C001D6B;
inline constexpr std::uint32_t kNotebookElementOrderingId = 0x14001CB9;
// The type gives only the width. This offset is a float in Layout, while kPageLevel, also four
// bytes, is an integer, so the caller has to choose between f32() and uint().
inline constexpr std::uint32_t kOffsetHoriz = 0x14001C14;
inline constexpr std::uint32_t kOffsetVert = 0x14001C15;
inline constexpr std::uint32_t kLayoutMaxWidth = 0x14001C1B;
inline constexpr std::uint32_t kLayoutMaxHeight = 0x14001C1C;
inline constexpr std::uint32_t kRichEditTextUnicode = 0x1C001C22;
// Has the same type 7 as kRichEditTextUnicode, so the type does not reveal the encoding.
// PropertySet::text decodes UTF-16LE and suits only the Unicode one.
inline constexpr std::uint32_t kTextExtendedAscii = 0x1C003498;
inline constexpr std::uint32_t kTextRunIndex = 0x1C001E12;
inline constexpr std::uint32_t kTextRunFormatting = 0x24001E13;
inline constexpr std::uint32_t kParagraphStyle = 0x2000342C;
inline constexpr std::uint32_t kParagraphStyleId = 0x1C00345A;
inline constexpr std::uint32_t kTextRunDataObject = 0x24003458;
inline constexpr std::uint32_t kMathFormatting = 0x08003401;
// Type 2, Bool: the value is bit 31 of the stored id and no data follows. Stored 0x88001C04 means
// bold on, 0x08001C04 bold off, and both are found under this constant.
inline constexpr std::uint32_t kBold = 0x08001C04;
inline constexpr std::uint32_t kItalic = 0x08001C05;
inline constexpr std::uint32_t kUnderline = 0x08001C06;
inline constexpr std::uint32_t kStrikethrough = 0x08001C07;
inline constexpr std::uint32_t kSuperscript = 0x08001C08;
inline constexpr std::uint32_t kSubscript = 0x08001C09;
inline constexpr std::uint32_t kHidden = 0x08001E16;
inline constexpr std::uint32_t kHyperlink = 0x08001E14;
inline constexpr std::uint32_t kWzHyperlinkUrl = 0x1C001E20;
inline constexpr std::uint32_t kFont = 0x1C001C0A;
inline constexpr std::uint32_t kFontSize = 0x10001C0B;
inline constexpr std::uint32_t kFontColor = 0x14001C0C;
inline constexpr std::uint32_t kHighlight = 0x14001C0D;
inline constexpr std::uint32_t kNumberListFormat = 0x1C001C1A;
inline constexpr std::uint32_t kListRestart = 0x14001CB7;
inline constexpr std::uint32_t kPictureContainer = 0x20001C3F;
inline constexpr std::uint32_t kPictureWidth = 0x140034CD;
inline constexpr std::uint32_t kPictureHeight = 0x140034CE;
inline constexpr std::uint32_t kImageAltText = 0x1C001E58;
inline constexpr std::uint32_t kEmbeddedFileContainer = 0x20001D9B;
inline constexpr std::uint32_t kEmbeddedFileName = 0x1C001D9C;
// Type 16, PropertyValues: nested property sets, reached through sets().
inline constexpr std::uint32_t kNoteTagStates = 0x40003489;
inline constexpr std::uint32_t kNoteTagDefinitionOid = 0x20003488;
inline constexpr std::uint32_t kActionItemStatus = 0x10003470;
inline constexpr std::uint32_t kNoteTagLabel = 0x1C003468;
inline constexpr std::uint32_t kNoteTagShape = 0x10003464;
inline constexpr std::uint32_t kFileExtension = 0x1C003424;
inline constexpr std::uint32_t kInkData = 0x20003415;
inline constexpr std::uint32_t kInkStrokes = 0x24003416;
inline constexpr std::uint32_t kInkPath = 0x1C00340B;
inline constexpr std::uint32_t kInkStrokeProperties = 0x20003409;
inline constexpr std::uint32_t kInkPenWidth = 0x1400340C;
inline constexpr std::uint32_t kInkPenHeight = 0x1400340D;
inline constexpr std::uint32_t kInkDimensions = 0x1C00340A;
}  // namespace prop

}  // namespace onenote_reader
