// The Foundation types, methods, functions and constants that the Mac build
// uses (ui/native/native_appkit.mm), declared with the signatures Apple's
// documentation gives, for the macOS cross-check alone: make_dependencies.py
// makes Foundation.framework of this header and a stub of the classes and
// symbols declared here. A real Mac compiles against the SDK's own header.
// Each item names its documentation page.
#ifndef VELTRA_CROSS_CHECK_FOUNDATION_H
#define VELTRA_CROSS_CHECK_FOUNDATION_H

#include <CoreGraphics/CoreGraphics.h>
// NSObject, id, BOOL, NSInteger, NSUInteger: the Objective-C runtime's own
// headers, which Zig has, as Foundation's do.
#import <objc/NSObject.h>
#include <os/availability.h>

// https://developer.apple.com/documentation/foundation/nscopying
@protocol NSCopying
// https://developer.apple.com/documentation/foundation/nscopying/copy(with:)
- (id)copyWithZone:(struct _NSZone*)zone;
@end

// https://developer.apple.com/documentation/foundation/nsstring
@interface NSString : NSObject <NSCopying>
// https://developer.apple.com/documentation/foundation/nsstring/isequal(to:)
- (BOOL)isEqualToString:(NSString*)aString;
// https://developer.apple.com/documentation/foundation/nsstring/init(utf8string:)-vg2b
- (instancetype)initWithUTF8String:(const char*)nullTerminatedCString;
@end

// https://developer.apple.com/documentation/foundation/nsvalue
// (NSNumber's superclass; nothing of its own is used)
@interface NSValue : NSObject
@end

// https://developer.apple.com/documentation/foundation/nsnumber
@interface NSNumber : NSValue
// https://developer.apple.com/documentation/foundation/nsnumber/numberwithdouble:
+ (NSNumber*)numberWithDouble:(double)value;
// https://developer.apple.com/documentation/foundation/nsnumber/numberwithinteger:
+ (NSNumber*)numberWithInteger:(NSInteger)value;
@end

// https://developer.apple.com/documentation/foundation/nsdictionary
@interface NSDictionary<KeyType, ObjectType> : NSObject
// https://developer.apple.com/documentation/foundation/nsdictionary/dictionarywithobjects:forkeys:count:
+ (instancetype)dictionaryWithObjects:(ObjectType const[])objects
                              forKeys:(id<NSCopying> const[])keys
                                count:(NSUInteger)cnt;
@end

// https://developer.apple.com/documentation/foundation/nsarray
@interface NSArray<__covariant ObjectType> : NSObject
// https://developer.apple.com/documentation/foundation/nsarray/init(objects:count:)-7dct1
// (what an array literal, @[...], is made with)
+ (instancetype)arrayWithObjects:(const ObjectType[])objects count:(NSUInteger)cnt;
@end

// https://developer.apple.com/documentation/foundation/nsrect
typedef CGRect NSRect;
// https://developer.apple.com/documentation/foundation/nssize
typedef CGSize NSSize;

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/foundation/nszerorect
extern const NSRect NSZeroRect;

// https://developer.apple.com/documentation/foundation/nsmakerect(_:_:_:_:)
static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  NSRect r;
  r.origin.x = x;
  r.origin.y = y;
  r.size.width = w;
  r.size.height = h;
  return r;
}

// https://developer.apple.com/documentation/foundation/nsmakesize(_:_:)
static inline NSSize NSMakeSize(CGFloat w, CGFloat h) {
  NSSize s;
  s.width = w;
  s.height = h;
  return s;
}

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_FOUNDATION_H
