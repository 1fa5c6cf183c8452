// The AppKit classes, methods, properties and constants that the Mac build
// uses (ui/native/native_appkit.mm), declared with the signatures Apple's
// documentation gives, for the macOS cross-check alone: make_dependencies.py
// makes AppKit.framework of this header and a stub of the classes and
// symbols declared here. A real Mac compiles against the SDK's own header.
// Each item names its documentation page. Only what the file sends or reads
// is declared, so a misspelt selector or a wrong argument type fails the
// check as it would fail on a Mac.
#ifndef VELTRA_CROSS_CHECK_APPKIT_H
#define VELTRA_CROSS_CHECK_APPKIT_H

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

// https://developer.apple.com/documentation/appkit/nsappearance/name-swift.struct
typedef NSString* NSAppearanceName;

// https://developer.apple.com/documentation/appkit/nsappearance
@interface NSAppearance : NSObject
// https://developer.apple.com/documentation/appkit/nsappearance/name-swift.property
@property(readonly, copy) NSAppearanceName name;
// https://developer.apple.com/documentation/appkit/nsappearance/bestmatch(from:)
- (NSAppearanceName)bestMatchFromAppearancesWithNames:(NSArray<NSAppearanceName>*)appearances
    API_AVAILABLE(macos(10.14));
@end

#ifdef __cplusplus
extern "C" {
#endif
// https://developer.apple.com/documentation/appkit/nsappearance/name-swift.struct/aqua
extern NSAppearanceName const NSAppearanceNameAqua;
// https://developer.apple.com/documentation/appkit/nsappearance/name-swift.struct/darkaqua
extern NSAppearanceName const NSAppearanceNameDarkAqua API_AVAILABLE(macos(10.14));
#ifdef __cplusplus
}
#endif

// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/role
typedef NSString* NSAccessibilityRole;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notification
typedef NSString* NSAccessibilityNotificationName;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notificationuserinfokey
typedef NSString* NSAccessibilityNotificationUserInfoKey;

// https://developer.apple.com/documentation/appkit/nsaccessibilityprioritylevel
enum NSAccessibilityPriorityLevel : NSInteger {
  // https://developer.apple.com/documentation/appkit/nsaccessibilityprioritylevel/low
  NSAccessibilityPriorityLow = 10,
  // https://developer.apple.com/documentation/appkit/nsaccessibilityprioritylevel/medium
  NSAccessibilityPriorityMedium = 50,
  // https://developer.apple.com/documentation/appkit/nsaccessibilityprioritylevel/high
  NSAccessibilityPriorityHigh = 90,
};
typedef enum NSAccessibilityPriorityLevel NSAccessibilityPriorityLevel;

#ifdef __cplusplus
extern "C" {
#endif
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/role/progressindicator
extern NSAccessibilityRole const NSAccessibilityProgressIndicatorRole;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notification/valuechanged
extern NSAccessibilityNotificationName const NSAccessibilityValueChangedNotification;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notification/announcementrequested
extern NSAccessibilityNotificationName const NSAccessibilityAnnouncementRequestedNotification;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notificationuserinfokey/announcement
extern NSAccessibilityNotificationUserInfoKey const NSAccessibilityAnnouncementKey;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/notificationuserinfokey/priority
extern NSAccessibilityNotificationUserInfoKey const NSAccessibilityPriorityKey;
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/post(element:notification:)
extern void NSAccessibilityPostNotification(id element,
                                            NSAccessibilityNotificationName notification);
// https://developer.apple.com/documentation/appkit/nsaccessibility-swift.struct/post(element:notification:userinfo:)
extern void NSAccessibilityPostNotificationWithUserInfo(
    id element, NSAccessibilityNotificationName notification,
    NSDictionary<NSAccessibilityNotificationUserInfoKey, id>* userInfo);
#ifdef __cplusplus
}
#endif

// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol
// (what views and accessibility elements answer to; only the properties set
// here are declared)
@protocol NSAccessibility <NSObject>
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/isaccessibilityelement()
@property(getter=isAccessibilityElement) BOOL accessibilityElement;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilityrole()
@property(copy) NSAccessibilityRole accessibilityRole;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilitylabel()
@property(copy) NSString* accessibilityLabel;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilityvalue()
@property(strong) id accessibilityValue;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilityminvalue()
@property(strong) id accessibilityMinValue;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilitymaxvalue()
@property(strong) id accessibilityMaxValue;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilityparent()
@property(weak) id accessibilityParent;
// https://developer.apple.com/documentation/appkit/nsaccessibilityprotocol/accessibilitychildren()
@property(copy) NSArray* accessibilityChildren;
@end

// https://developer.apple.com/documentation/appkit/nsaccessibilityelement-swift.class
@interface NSAccessibilityElement : NSObject <NSAccessibility>
// https://developer.apple.com/documentation/appkit/nsaccessibilityelement-swift.class/accessibilityframeinparentspace
@property NSRect accessibilityFrameInParentSpace;
@end

// https://developer.apple.com/documentation/appkit/nsresponder
// (what views, windows and the application derive from; nothing of its own
// is used)
@interface NSResponder : NSObject
@end

// https://developer.apple.com/documentation/appkit/nsview
// (its accessibility is the NSAccessibility protocol's)
@interface NSView : NSResponder <NSAccessibility>
// https://developer.apple.com/documentation/appkit/nsview/init(frame:)
- (instancetype)initWithFrame:(NSRect)frameRect;
// https://developer.apple.com/documentation/appkit/nsview/frame
@property NSRect frame;
// https://developer.apple.com/documentation/appkit/nsview/addsubview(_:)
- (void)addSubview:(NSView*)view;
// https://developer.apple.com/documentation/appkit/nsview/removefromsuperview()
- (void)removeFromSuperview;
@end

// https://developer.apple.com/documentation/appkit/nscontrol
// (NSImageView's superclass; nothing of its own is used)
@interface NSControl : NSView
@end

// https://developer.apple.com/documentation/appkit/nsimage
@interface NSImage : NSObject
// https://developer.apple.com/documentation/appkit/nsimage/init(cgimage:size:)-8oznv
- (instancetype)initWithCGImage:(CGImageRef)cgImage size:(NSSize)size;
@end

// https://developer.apple.com/documentation/appkit/nsimageview
@interface NSImageView : NSControl
// https://developer.apple.com/documentation/appkit/nsimageview/image
@property(strong) NSImage* image;
@end

// https://developer.apple.com/documentation/appkit/nsvisualeffectview/material-swift.enum
enum NSVisualEffectMaterial : NSInteger {
  // https://developer.apple.com/documentation/appkit/nsvisualeffectview/material-swift.enum/popover
  NSVisualEffectMaterialPopover = 6,
};
typedef enum NSVisualEffectMaterial NSVisualEffectMaterial;
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/blendingmode-swift.enum
enum NSVisualEffectBlendingMode : NSInteger {
  // https://developer.apple.com/documentation/appkit/nsvisualeffectview/blendingmode-swift.enum/behindwindow
  NSVisualEffectBlendingModeBehindWindow = 0,
};
typedef enum NSVisualEffectBlendingMode NSVisualEffectBlendingMode;
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/state-swift.enum
enum NSVisualEffectState : NSInteger {
  // https://developer.apple.com/documentation/appkit/nsvisualeffectview/state-swift.enum/followswindowactivestate
  NSVisualEffectStateFollowsWindowActiveState = 0,
};
typedef enum NSVisualEffectState NSVisualEffectState;

// https://developer.apple.com/documentation/appkit/nsvisualeffectview
@interface NSVisualEffectView : NSView
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/material-swift.property
@property NSVisualEffectMaterial material;
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/blendingmode-swift.property
@property NSVisualEffectBlendingMode blendingMode;
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/state-swift.property
@property NSVisualEffectState state;
// https://developer.apple.com/documentation/appkit/nsvisualeffectview/isemphasized
@property(getter=isEmphasized) BOOL emphasized;
@end

// https://developer.apple.com/documentation/appkit/nswindow/stylemask-swift.struct
typedef NSUInteger NSWindowStyleMask;
enum : NSWindowStyleMask {
  // https://developer.apple.com/documentation/appkit/nswindow/stylemask-swift.struct/closable
  NSWindowStyleMaskClosable = 1 << 1,
  // https://developer.apple.com/documentation/appkit/nswindow/stylemask-swift.struct/fullsizecontentview
  NSWindowStyleMaskFullSizeContentView = 1 << 15,
};

// https://developer.apple.com/documentation/appkit/nswindow
@interface NSWindow : NSResponder
// https://developer.apple.com/documentation/appkit/nswindow/stylemask-swift.property
@property NSWindowStyleMask styleMask;
// https://developer.apple.com/documentation/appkit/nswindow/titlebarappearstransparent
@property BOOL titlebarAppearsTransparent;
// https://developer.apple.com/documentation/appkit/nswindow/contentview
@property(strong) __kindof NSView* contentView;
@end

// https://developer.apple.com/documentation/appkit/nsapplication
@interface NSApplication : NSResponder
// https://developer.apple.com/documentation/appkit/nsapplication/effectiveappearance
@property(readonly, strong) NSAppearance* effectiveAppearance API_AVAILABLE(macos(10.14));
@end

#ifdef __cplusplus
extern "C" {
#endif
// https://developer.apple.com/documentation/appkit/nsapp
extern __kindof NSApplication* NSApp;
#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_APPKIT_H
