// Parse-only stand-in for Apple's <WebKit/WebKit.h>: exactly the declarations the Cocoa
// shell uses, each with the signature, nullability, availability and enum values of
// WebKit's public Cocoa headers (Source/WebKit/UIProcess/API/Cocoa/*.h; docs/macos.md names
// the header of each). Members the shell does not use are left out on purpose, so that a
// call to anything else fails here until its real declaration is added. Not for building.
#import <AppKit/AppKit.h>

// WebKit's WK_API_AVAILABLE(macos(V), ...), macOS part only. Clang honours it only when
// targeting macOS, so on Linux it records the SDK's availability for the reader and the
// Mac build (-Werror=unguarded-availability-new) enforces it.
#define TAVON_WK_MACOS(version) __attribute__((availability(macos, introduced = version)))

// From here to the matching end, a simple pointer without a mark counts as nonnull, so each place
// where nil is allowed has to say nullable.
NS_ASSUME_NONNULL_BEGIN

@class WKFrameInfo, WKNavigation, WKNavigationAction, WKNavigationResponse, WKScriptMessage;
// Named ahead because protocols and interfaces below mention classes, such as WKWebView, before
// their own declaration.
@class WKSecurityOrigin, WKUserContentController, WKWebView, WKWebViewConfiguration;
@class WKWindowFeatures;
@protocol WKURLSchemeTask;

// WKNavigationDelegate.h
typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  // The values count up from 0: Cancel 0, Allow 1, Download 2. Download has a later availability
  // than the type itself, so using it on an older deployment target needs an @available check.
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload TAVON_WK_MACOS(11.3),
} TAVON_WK_MACOS(10.10);

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  // Has the same values as the action policy but is a separate type; each decision handler takes
  // its own.
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
  WKNavigationResponsePolicyDownload TAVON_WK_MACOS(11.3),
} TAVON_WK_MACOS(10.10);

// WKUIDelegate.h
typedef NS_ENUM(NSInteger, WKPermissionDecision) {
  // Zero means Prompt here, not a refusal as in the two policies above, so denying a request has
  // to be spelled out.
  WKPermissionDecisionPrompt,
  WKPermissionDecisionGrant,
  WKPermissionDecisionDeny,
} TAVON_WK_MACOS(12.0);

typedef NS_ENUM(NSInteger, WKMediaCaptureType) {
  // Consecutive values 0, 1 and 2, not bits: CameraAndMicrophone has to be compared as a case of
  // its own and cannot be tested with &.
  WKMediaCaptureTypeCamera,
  WKMediaCaptureTypeMicrophone,
  WKMediaCaptureTypeCameraAndMicrophone,
} TAVON_WK_MACOS(12.0);

// WKWebViewConfiguration.h
typedef NS_OPTIONS(NSUInteger, WKAudiovisualMediaTypes) {
  // These are bits, so Audio | Video gives 3. All has every bit set and is therefore not equal to
  // that 3.
  WKAudiovisualMediaTypeNone = 0,
  WKAudiovisualMediaTypeAudio = 1 << 0,
  WKAudiovisualMediaTypeVideo = 1 << 1,
  WKAudiovisualMediaTypeAll = NSUIntegerMax
} TAVON_WK_MACOS(10.12);

// WKUserScript.h
typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd
} TAVON_WK_MACOS(10.10);

// WKSecurityOrigin.h
TAVON_WK_MACOS(10.11)
@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
// Protocol, host and port make up an origin together; comparing the host alone would treat http
// and https pages of one host as the same.
@property(nonatomic, readonly) NSInteger port;
@end

// WKFrameInfo.h
TAVON_WK_MACOS(10.10)
@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
// Newer than the class around it, hence its own availability mark.
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin TAVON_WK_MACOS(10.11);
@end

// WKScriptMessage.h
TAVON_WK_MACOS(10.10)
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
// Tells which frame posted the message, so a handler can separate the main page from an embedded
// one. The body is a bare id, and its class has to be checked before it is used as a string or
// dictionary.
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@end

// WKScriptMessageHandler.h
@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

// WKUserScript.h
TAVON_WK_MACOS(10.10)
@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

// WKUserContentController.h
TAVON_WK_MACOS(10.10)
@interface WKUserContentController : NSObject <NSSecureCoding>
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
// The controller holds a strong reference to a message handler, so a handler that in turn owns the
// web view forms a retain cycle unless something breaks it.
@end

// WKURLSchemeTask.h
TAVON_WK_MACOS(10.13)
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
// The calls have a fixed order: the response first, then data in as many pieces as needed, then
// didFinish. WebKit raises an exception for a call out of turn.
@end

// WKURLSchemeHandler.h
TAVON_WK_MACOS(10.13)
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// Once stopURLSchemeTask has been called for a task, that task must not be sent anything more, or
// WebKit raises an exception. Work finishing later in the background has to check for this first.
@end

// WKWebViewConfiguration.h
TAVON_WK_MACOS(10.10)
@interface WKWebViewConfiguration : NSObject <NSSecureCoding, NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
// Takes a set of options: the kinds named here wait for a user action, and
// WKAudiovisualMediaTypeNone lets media start without one.
@property(nonatomic)
    WKAudiovisualMediaTypes mediaTypesRequiringUserActionForPlayback TAVON_WK_MACOS(10.12);
@property(nullable, nonatomic, copy) NSString* applicationNameForUserAgent TAVON_WK_MACOS(10.11);
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme TAVON_WK_MACOS(10.13);
// Set everything before creating the web view, which keeps its own copy of the configuration. A
// scheme that WebKit handles itself, such as https, is not accepted for a custom handler.
@end

// WKNavigationAction.h
TAVON_WK_MACOS(10.10)
@interface WKNavigationAction : NSObject
@property(nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
// A nil targetFrame means the navigation asks for a new window. Sending isMainFrame to nil gives
// NO, so that case looks like a subframe unless it is tested first.
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

// WKNavigationResponse.h
TAVON_WK_MACOS(10.10)
@interface WKNavigationResponse : NSObject
@property(nonatomic, readonly) BOOL canShowMIMEType;
// When this is NO the view cannot display the response, and the policy has to be something other
// than Allow for it to be of use.
@end

// WKWindowFeatures.h
TAVON_WK_MACOS(10.10)
@interface WKWindowFeatures : NSObject
@end

// WKNavigation.h
TAVON_WK_MACOS(10.10)
@interface WKNavigation : NSObject
@end

// WKNavigationDelegate.h
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView TAVON_WK_MACOS(10.11);
- (void)webView:(WKWebView*)webView
    didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
// All methods are optional, so a misspelled selector is silently never called. A policy method
// must call its decision handler exactly once, at once or later. Failures come in two kinds: the
// provisional one before any content has been committed, the other one after.
@end

// WKUIDelegate.h
@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    TAVON_WK_MACOS(12.0);
// Returning nil from the create method means no new window opens; a view that is returned must be
// made with the configuration passed in. The capture request needs exactly one call of its
// decision handler.
@end

// WKWebView.h. Apple's initialiser takes a CGRect, which is NSRect on 64-bit macOS.
TAVON_WK_MACOS(10.10)
@interface WKWebView : NSView
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
// Both delegates are weak: the view does not keep them alive, so something else must own them, or
// the callbacks quietly stop.
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
- (nullable instancetype)initWithCoder:(NSCoder*)coder NS_DESIGNATED_INITIALIZER;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:
             (void (^_Nullable)(id _Nullable_result, NSError* _Nullable error))completionHandler;
@property(nonatomic) BOOL allowsBackForwardNavigationGestures;
@property(nonatomic) BOOL allowsMagnification;
// Needs an @available check on targets older than 13.3; the getter is isInspectable, the setter
// setInspectable.
@property(nonatomic, getter=isInspectable) BOOL inspectable TAVON_WK_MACOS(13.3);
// null_resettable lets nil be assigned to return to the default colour, while reading it never
// gives nil.
@property(nonatomic, null_resettable, copy) NSColor* underPageBackgroundColor TAVON_WK_MACOS(12.0);
@end

NS_ASSUME_NONNULL_END
